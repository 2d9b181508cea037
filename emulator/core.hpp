// SPDX-License-Identifier: MIT
// Internals of the emulator: the core, a composition of the Unicorn engine and
// what it reports, the decoded code, the clock, the block charging, the vector
// table, the exception engine, sleep, the work between two instructions and
// the run loop. Not part of the library's interface.
#pragma once

#include "attention.hpp"
#include "block_charging.hpp"
#include "clock.hpp"
#include "clock_hooks.hpp"
#include "code_map.hpp"
#include "coverage_counter.hpp"
#include "emulator.hpp"
#include "engine.hpp"
#include "engine_events.hpp"
#include "exception_engine.hpp"
#include "instruction_boundary.hpp"
#include "run_loop.hpp"
#include "run_state.hpp"
#include "sleep.hpp"
#include "vector_table.hpp"

#include <memory>
#include <optional>

namespace keldra::emulator {

class Core {
  public:
    Core(board::Board& board, const ElfImage& image, Options options);

    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Runs to cycle `t` (or a fault, or a debugger's halt) and brings the
    // board and the run's statistics up to where the core stopped.
    Outcome run_until(Cycle t);
    // The core at reset: a fresh run state, registers from the vector table.
    // `keep_time` keeps the clock and the statistics (a debugger's reset).
    void reset(bool keep_time = false);

    const RunState& state() const { return state_; }
    Cycle now() const { return state_.clock.cycles(); }
    bool asleep() const { return sleep_.asleep(); }
    const std::optional<Fault>& fault() const { return attention_.fault(); }
    Engine& engine() { return engine_; }
    const Engine& engine() const { return engine_; }
    board::Board& board() { return board_; }

    // What a debugger works through (debug.cpp): the parts its own parts use,
    // attaching, and the run's stop and trap as the run loop sees them.
    struct DebugParts {
        Engine& engine;
        board::Board& board;
        CodeMap& code;
        VectorTable& vectors;
        BlockCharging& blocks;
        Clock& clock;
        Attention& attention;
    };
    DebugParts debug_parts() {
        return {engine_, board_, code_, vectors_, blocks_, state_.clock, attention_};
    }
    // From now on charged per instruction, for exact stops; it stays so once
    // the debugger goes.
    void attach(class DebugTarget* debugger);
    void detach();

  private:
    friend class Emulator; // its snapshot and observer (snapshot.cpp)

    // The clock's Unicorn callbacks, on the core's own address: the block
    // hook's fast path, called once per translated block, then reaches the
    // blocks and the clock without a load. Each starts a cache line, so that
    // where the linker puts the rest of the program does not move their cost
    // (the block hook's tight-loop path varied by 15 % with it).
    [[gnu::aligned(64)]] static void on_code(uc_engine*, uint64_t addr, uint32_t, void* self) {
        static_cast<Core*>(self)->boundary_.code(static_cast<uint32_t>(addr));
    }
    [[gnu::aligned(64)]] static void on_block(uc_engine*, uint64_t addr64, uint32_t size,
                                              void* self) {
        Core& c = *static_cast<Core*>(self);
        const auto addr = static_cast<uint32_t>(addr64);
        if (c.blocks_.charge_fast(c.clock_, addr, size)) [[likely]]
            return;
        c.boundary_.block(addr, size);
    }
    void program(const ElfImage& image);
    // From now on a code hook on every instruction, as with Charging::PerInstruction:
    // a debugger's steps and breakpoints then stop between instructions a block
    // would have charged at once. Only between runs of the engine.
    void charge_per_instruction();

    board::Board& board_;
    Options options_;
    Sha256 image_;   // the image's digest: a snapshot is restored only for the same
    RunState state_; // before every part that keeps a reference into it
    Clock& clock_ = state_.clock;
    EngineEvents events_; // before the engine, which maps the bus to it
    Engine engine_;
    CodeMap code_;
    Attention attention_;
    BlockCharging blocks_;
    VectorTable vectors_;
    ExceptionEngine exceptions_;
    Sleep sleep_;
    InstructionBoundary boundary_;
    RunLoop loop_;
    ClockHooks clock_hooks_;
    uc_hook observer_hook_ = 0;                 // the observer's block hook (snapshot.cpp)
    std::unique_ptr<CoverageCounter> coverage_; // with Options::coverage only
};

} // namespace keldra::emulator
