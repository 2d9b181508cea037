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
#include "vector_table.hpp"

#include <optional>
#include <string>
#include <vector>

namespace keldra::emulator {

class ExceptionEngine {
  public:
    ExceptionEngine(Engine& engine, Clock& clock, board::Board& board, Attention& attention,
                    const VectorTable& vectors, RunStats& stats)
        : engine_(engine), clock_(clock), board_(board), attention_(attention), vectors_(vectors),
          timing_(stats, vectors),
          entry_(engine, clock, board, attention, vectors, timing_, hard_fault_reason_) {}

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
    void escalate(const std::string& cause, uint32_t pc);
    const std::string& hard_fault_reason() const { return hard_fault_reason_; }

    // An exception return's frame as read from SRAM, and the registers it restores.
    using Unstacking = exception_frame::Unstacking;
    // The fetch at an EXC_RETURN value. A return to Thread mode with
    // sleep-on-exit set comes back with its registers unwritten.
    std::optional<Unstacking> exception_return(uint32_t fetch_addr);
    // Entry straight after such a return, its registers still unwritten.
    void restack(unsigned exception, Unstacking& u);

    void reset() { timing_.reset(); }
    // What a snapshot of the core keeps of it.
    struct Saved {
        std::vector<Cycle> entered;
        std::string hard_fault_reason;
    };
    Saved saved() const { return {timing_.saved(), hard_fault_reason_}; }
    void restore(const Saved& s) {
        timing_.restore(s.entered);
        hard_fault_reason_ = s.hard_fault_reason;
    }

  private:
    bool unstack(uint32_t exc_return, Unstacking& u);

    Engine& engine_;
    Clock& clock_;
    board::Board& board_;
    Attention& attention_;
    const VectorTable& vectors_;
    std::string hard_fault_reason_; // what the last HardFault was taken for
    HandlerTiming timing_;
    ExceptionEntry entry_;
};

} // namespace keldra::emulator
