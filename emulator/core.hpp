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
#include "sleep.hpp"
#include "vector_table.hpp"

namespace keldra::emulator {

class Core {
  public:
    Core(board::Board& board, const ElfImage& image, Options options);

    // Runs to cycle `t` (or a fault, or a debugger's halt) and brings the
    // board and the run's statistics up to where the core stopped.
    Outcome run_until(Cycle t);

    board::Board& board_;
    RunStats stats_;
    uint32_t initial_sp_ = 0;

  private:
    friend class DebugTarget;
    friend class Emulator;

    // The clock's Unicorn callbacks, on the core's own address: the block
    // hook's fast path, called once per translated block, then reaches the
    // blocks and the clock without a load.
    static void on_code(uc_engine*, uint64_t addr, uint32_t, void* self) {
        static_cast<Core*>(self)->boundary_.code(static_cast<uint32_t>(addr));
    }
    static void on_block(uc_engine*, uint64_t addr64, uint32_t size, void* self) {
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
    void reset();

    Options options_;
    Clock clock_;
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
