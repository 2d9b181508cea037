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
    uc_hook observer_hook_ = 0; // the observer's block hook (snapshot.cpp)
};

} // namespace keldra::emulator
