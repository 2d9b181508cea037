// SPDX-License-Identifier: MIT
// The ARMv6-M exception model on the engine: entry with an 8-word frame,
// pre-emption by priority, EXC_RETURN, tail-chaining, HardFault and lock-up.
// The exception state itself (pending, active, priorities, PRIMASK) is the
// board's (board::ExceptionState), shared with the native runner.
#pragma once

#include "attention.hpp"
#include "clock.hpp"
#include "emulator.hpp"
#include "engine.hpp"
#include "exception_entry.hpp"
#include "exception_frame.hpp"
#include "exception_state.hpp"
#include "handler_timing.hpp"
#include "run_state.hpp"
#include "vector_table.hpp"

#include <optional>
#include <string>
#include <vector>

namespace keldra::emulator {

class ExceptionEngine {
  public:
    ExceptionEngine(Engine& engine, Clock& clock, board::Board& board, Attention& attention,
                    const VectorTable& vectors, ExceptionBook& book, RunStats& stats)
        : engine_(engine), clock_(clock), board_(board), attention_(attention), vectors_(vectors),
          book_(book), timing_(stats, book.entered, vectors),
          entry_(engine, clock, board, attention, vectors, timing_, book.hard_fault_reason) {}

    board::ExceptionState& state() { return board_.exceptions(); }
    const board::ExceptionState& state() const { return board_.exceptions(); }
    // Unicorn executes CPSID/CPSIE/MSR itself: the exception state takes
    // PRIMASK from the engine before it decides.
    void sync_primask();

    // At a boundary before `return_addr`: true when an interrupt was taken.
    bool take_pending_interrupt(uint32_t return_addr);
    void take_svc();
    // A fault raised by an instruction: HardFault, or lock-up when it
    // happens while HardFault (or NMI) is already active.
    void escalate(const TrapCause& cause, uint32_t pc);
    const std::string& hard_fault_reason() const { return book_.hard_fault_reason.text; }

    // An exception return's frame as read from SRAM, and the registers it restores.
    using Unstacking = exception_frame::Unstacking;
    // The fetch at an EXC_RETURN value. A return to Thread mode with
    // sleep-on-exit set comes back with its registers unwritten.
    std::optional<Unstacking> exception_return(uint32_t fetch_addr);
    // Entry straight after such a return, its registers still unwritten.
    void restack(unsigned exception, Unstacking& u);

  private:
    bool unstack(uint32_t exc_return, Unstacking& u);

    Engine& engine_;
    Clock& clock_;
    board::Board& board_;
    Attention& attention_;
    const VectorTable& vectors_;
    ExceptionBook& book_;
    HandlerTiming timing_;
    ExceptionEntry entry_;
};

} // namespace keldra::emulator
