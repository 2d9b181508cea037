// Internals of the emulator: the core, composed of the Unicorn engine and what
// it reports, the decoded code, the clock, the block charging, the vector
// table and the exception engine. The core itself holds the clock's hooks,
// which join them at each instruction boundary, and the run loop. Not part of
// the library's interface.
#pragma once

#include "attention.hpp"
#include "block_charging.hpp"
#include "clock.hpp"
#include "clock_hooks.hpp"
#include "code_map.hpp"
#include "cycle_model.hpp"
#include "emulator.hpp"
#include "engine.hpp"
#include "engine_events.hpp"
#include "exception_engine.hpp"
#include "vector_table.hpp"

#include <string>
#include <vector>

namespace keldra::emulator {

class Core {
  public:
    Core(board::Board& board, const ElfImage& image, Options options);

    Outcome run_until(Cycle t);

    board::Board& board_;
    RunStats stats_;
    bool asleep_ = false;
    uint32_t initial_sp_ = 0;

  private:
    friend class DebugTarget;
    friend class Emulator;
    class DebugTarget* debug_ = nullptr; // while a debugger is attached (debug.hpp)

    // set-up (core.cpp)
    void program(const ElfImage& image);
    void charge_per_instruction();
    void reset();

    // the clock's hooks (hooks.cpp)
    static void on_code(uc_engine*, uint64_t addr, uint32_t size, void* self);
    static void on_block(uc_engine*, uint64_t addr, uint32_t size, void* self);
    [[gnu::noinline]] void enter_block(uint32_t addr, uint32_t size);
    void step(uint32_t addr, const InsnTiming& t, unsigned index);
    bool boundary(uint32_t addr, InsnTiming timing);
    void wait_in_hook(uint32_t next);
    void exception_return(uint32_t fetch_addr);

    // the run loop (run.cpp)
    bool sleep_until_wake();
    void sleep_on_exit(ExceptionEngine::Unstacking& u);
    void after_emu_start(uc_err err);

    Options options_;
    Clock clock_;
    EngineEvents events_; // before the engine, which maps the bus to it
    Engine engine_;
    CodeMap code_;
    Attention attention_;
    BlockCharging blocks_;
    VectorTable vectors_;
    ExceptionEngine exceptions_;
    ClockHooks clock_hooks_;
    std::optional<uint32_t> unstacked_pc_; // while asleep with a return's registers unwritten
    uc_hook observer_hook_ = 0;            // the observer's block hook (snapshot.cpp)
};

} // namespace keldra::emulator
