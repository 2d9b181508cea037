// SPDX-License-Identifier: MIT
// The debugger's view of the registers: reads and writes in the target
// description's order, and the pc it set since the core last ran, so that a
// fetch fault from there names the debugger. Not part of the library's
// interface.
#pragma once

#include "emulator.hpp"

#include <cstdint>
#include <optional>

namespace keldra::emulator {

class Attention;
class Engine;
class Clock;

class DebugRegisters {
  public:
    DebugRegisters(Engine& engine, Clock& clock, Attention& attention)
        : engine_(engine), clock_(clock), attention_(attention) {}

    // r0-r12, sp, lr, pc, xpsr, msp, primask.
    static constexpr unsigned COUNT = 19;
    uint32_t read(unsigned n) const;
    void write(unsigned n, uint32_t value);

    // After a run: the pc written before it is forgotten, and a fault its
    // fetch caused is restated as the debugger's doing.
    void after_run();

  private:
    Engine& engine_;
    Clock& clock_;
    Attention& attention_;
    struct PcWrite {
        uint32_t pc, insn_pc; // the pc written, and the boundary the core was at
    };
    std::optional<PcWrite> pc_written_; // since the core last ran
};

} // namespace keldra::emulator
