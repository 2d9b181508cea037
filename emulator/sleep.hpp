// SPDX-License-Identifier: MIT
// The core asleep: emulated time jumps from board event to board event until
// an interrupt wakes it or the run's time limit comes first, and sleep-on-exit
// at a return to Thread mode.
#pragma once

#include "attention.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "exception_engine.hpp"
#include "run_state.hpp"

#include <optional>
#include <utility>

namespace keldra::emulator {

class Sleep {
  public:
    Sleep(board::Board& board, Clock& clock, SleepState& state, Attention& attention,
          Engine& engine, ExceptionEngine& exceptions)
        : board_(board), clock_(clock), s_(state), attention_(attention), engine_(engine),
          exceptions_(exceptions) {}

    bool asleep() const { return s_.asleep; }
    // WFI or sleep-on-exit: asleep until the wake rule holds.
    void fall_asleep() { s_.asleep = true; }
    // After a WFI the engine ran: asleep unless an interrupt wakes the core now.
    void after_wfi() { s_.asleep = !exceptions_.state().wakes(); }
    // After a WFE the engine ran: the event register set is cleared and the
    // core goes on; else asleep until an event or an interrupt it would take.
    void after_wfe() {
        if (std::exchange(s_.event, false)) return;
        s_.asleep = s_.on_wfe = true;
    }
    // SEV, or an interrupt newly pending with SCR.SEVONPEND set.
    void signal_event() { s_.event = true; }

    // Sleeps by the board's sleep rule until an interrupt wakes the core
    // (true) or the time limit comes first (false).
    bool until_wake();
    // A return to Thread mode with sleep-on-exit set, its frame read and its
    // registers not yet written.
    void on_exit(ExceptionEngine::Unstacking& u);

  private:
    board::Board& board_;
    Clock& clock_;
    SleepState& s_;
    Attention& attention_;
    Engine& engine_;
    ExceptionEngine& exceptions_;
};

} // namespace keldra::emulator
