// SPDX-License-Identifier: MIT
// What the engine reports besides the instructions it runs: accesses to the
// board's bus (and the board's report of one it does not model), CPU
// exceptions (SVC, unaligned access, BKPT) and invalid instructions and memory
// accesses.
#pragma once

#include "attention.hpp"
#include "block_charging.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "exception_engine.hpp"

#include <array>

namespace keldra::emulator {

class EngineEvents {
  public:
    // `allow_unmodelled` runs on past an access the board does not model;
    // either way it is counted in `stats`.
    EngineEvents(board::Board& board, Clock& clock, Attention& attention,
                 ExceptionEngine& exceptions, BlockCharging& blocks, RunStats& stats,
                 bool allow_unmodelled);
    ~EngineEvents() { board_.bus().on_unmodelled = nullptr; } // the board may outlive the core
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;

    // The bus callbacks and their regions, for mapping the board.
    static uint64_t on_bus_read(uc_engine*, uint64_t off, unsigned size, void* region);
    static void on_bus_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* region);
    std::array<void*, 2> bus_regions() { return {&bus_[0], &bus_[1]}; }
    // The interrupt and invalid-instruction and -memory hooks.
    void add_hooks(Engine& engine);

    bool wfe = false;             // the last run of the engine stopped at a WFE (a hint)
    Observer* observer = nullptr; // told every bus read

  private:
    static void on_interrupt(uc_engine*, uint32_t intno, void* self);
    static bool on_invalid_insn(uc_engine*, void* self);
    static bool on_invalid_mem(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value,
                               void* self);
    void sync_board();
    void unmodelled_access(const board::Unmodelled& u);

    struct BusRegion {
        EngineEvents* events;
        uint32_t base;
    };

    board::Board& board_;
    Clock& clock_;
    Attention& attention_;
    ExceptionEngine& exceptions_;
    BlockCharging& blocks_;
    RunStats& stats_;
    bool allow_unmodelled_;
    std::array<BusRegion, 2> bus_;
};

} // namespace keldra::emulator
