// SPDX-License-Identifier: MIT
// Debugger control of the emulated core: halt, step, breakpoints, SRAM
// watchpoints, registers and memory. The GDB server speaks for it; the run
// loop consults it only while it is attached, and it installs Unicorn hooks
// only while a watchpoint needs one. It keeps the run control and the stop;
// the breakpoints, the watchpoints, the registers and the memory access are
// parts of their own.
#pragma once

#include "breakpoint_exits.hpp"
#include "core.hpp"
#include "debug_memory.hpp"
#include "debug_registers.hpp"
#include "emulator.hpp"
#include "sram_watchpoints.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keldra::emulator {

// Why the core stopped for the debugger.
struct DebugStop {
    // HistoryStart: going back, nothing was hit before the history's start.
    enum Kind { Breakpoint, Watchpoint, Step, Interrupt, Fault, Finished, HistoryStart } kind;
    uint32_t watch_addr = 0;
    unsigned watch_type = 0; // 2 write, 3 read, 4 access (the GDB point types)
};

// The whole machine (core and board) as a value, and back; the receive
// line's bytes are inputs and stay as they are.
struct MachineSnapshots {
    using Snapshot = std::shared_ptr<const void>;
    std::function<Snapshot()> save;
    std::function<void(const Snapshot&)> restore;
    std::function<size_t(const Snapshot&)> bytes;
};

class DebugTarget {
  public:
    // Attaches to `emu` with the core halted where it is (before the first
    // instruction on a fresh emulator).
    DebugTarget(Emulator& emu, board::Board& board);
    ~DebugTarget(); // removes every breakpoint, watchpoint and hook
    DebugTarget(const DebugTarget&) = delete;
    DebugTarget& operator=(const DebugTarget&) = delete;

    // r0-r12, sp, lr, pc, xpsr, msp, primask: the target description's order.
    static constexpr unsigned REGISTER_COUNT = DebugRegisters::COUNT;
    static const char* const REGISTER_NAMES[REGISTER_COUNT];
    uint32_t read_register(unsigned n) const;
    void write_register(unsigned n, uint32_t value);

    // Flash, SRAM and the peripherals (through the board model, read side
    // effects included). Reads stop at the first byte nothing holds; the
    // result is then shorter than `len`. A write is all or nothing.
    std::string read_memory(uint32_t addr, uint32_t len);
    bool write_memory(uint32_t addr, std::string_view bytes);

    bool at_breakpoint() const; // the core is halted on one

    // Breakpoints and watchpoints do not stop the core while one lives: the
    // history's runs over what the debugger has seen already.
    class PointsOff {
      public:
        explicit PointsOff(DebugTarget& target) : target_(target) { ++target_.points_off_; }
        ~PointsOff() { --target_.points_off_; }
        PointsOff(const PointsOff&) = delete;
        PointsOff& operator=(const PointsOff&) = delete;

      private:
        DebugTarget& target_;
    };

    void insert_breakpoint(uint32_t addr);
    void remove_breakpoint(uint32_t addr);
    bool insert_watchpoint(uint32_t addr, uint32_t len, unsigned type); // SRAM only
    void remove_watchpoint(uint32_t addr, uint32_t len, unsigned type);

    // Runs for at most `slice` cycles and never past `until`. Returns the
    // stop, or nothing when the slice ended with the core still running.
    std::optional<DebugStop> resume(Cycle until, Cycle slice);
    DebugStop step(Cycle until);
    // The chip's system reset: the core (registers from the vector table) and
    // every peripheral, the NVIC and the SCB to their power-on state; flash and
    // SRAM keep their contents; the sending device, the trace and time run on.
    void reset();

    // The machine's snapshots, for the history (debug_history.hpp).
    MachineSnapshots machine();

    Cycle now() const;
    bool asleep() const;
    const std::optional<Fault>& fault() const;
    int fault_signal() const; // SIGILL for an undefined instruction, else SIGSEGV

    // For the run loop (run_loop.cpp).
    bool halted() const { return halted_; }
    size_t instruction_limit() const { return stepping_ && counted_ ? 1 : 0; }
    void after_emu_start();
    bool claimed_stop() const { return claimed_; }
    void sram_access(bool write, uint32_t addr, unsigned size); // from the watch hook

  private:
    DebugStop run_slice(Cycle until, Cycle end);

    Emulator& emu_;
    board::Board& board_;
    class Core& core_;
    Core::DebugParts parts_;
    bool halted_ = true, stepping_ = false, claimed_ = false, counted_ = false;
    unsigned points_off_ = 0;
    std::optional<DebugStop> stop_;    // set by a hook
    std::optional<uint32_t> watch_pc_; // the instruction a watchpoint stopped in
    DebugMemory memory_;
    SramWatchpoints watches_;
    BreakpointExits breakpoints_;
    DebugRegisters registers_;
};

} // namespace keldra::emulator
