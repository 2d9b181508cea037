// The core asleep: emulated time jumps from board event to board event until
// an interrupt wakes it or the run's time limit comes first, and sleep-on-exit
// at a return to Thread mode.
#pragma once

#include "attention.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "exception_engine.hpp"

#include <optional>

namespace keldra::emulator {

class Sleep {
  public:
    Sleep(board::Board& board, Clock& clock, Attention& attention, Engine& engine,
          ExceptionEngine& exceptions)
        : board_(board), clock_(clock), attention_(attention), engine_(engine),
          exceptions_(exceptions) {}

    bool asleep = false;
    std::optional<uint32_t> unstacked_pc; // while asleep with a return's registers unwritten

    // Sleeps by the board's sleep rule until an interrupt wakes the core
    // (true) or the time limit comes first (false).
    bool until_wake();
    // A return to Thread mode with sleep-on-exit set, its frame read and its
    // registers not yet written.
    void on_exit(ExceptionEngine::Unstacking& u);

  private:
    board::Board& board_;
    Clock& clock_;
    Attention& attention_;
    Engine& engine_;
    ExceptionEngine& exceptions_;
};

} // namespace keldra::emulator
