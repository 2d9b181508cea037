// SPDX-License-Identifier: MIT
// Taking an exception: its frame stacked below the SP, then its handler
// started at its vector. The run stops instead where the frame would leave
// SRAM, where there is no vector, or where the vector is Default_Handler.
#pragma once

#include "attention.hpp"
#include "clock.hpp"
#include "engine.hpp"
#include "handler_timing.hpp"
#include "run_state.hpp"
#include "vector_table.hpp"

#include <string>

namespace keldra::emulator {

class ExceptionEntry {
  public:
    // `hard_fault_reason` is what the last HardFault was taken for.
    ExceptionEntry(Engine& engine, Clock& clock, board::Board& board, Attention& attention,
                   const VectorTable& vectors, HandlerTiming& timing,
                   const TrapCause& hard_fault_reason)
        : engine_(engine), clock_(clock), board_(board), attention_(attention), vectors_(vectors),
          timing_(timing), hard_fault_reason_(hard_fault_reason) {}

    // Stacks the frame for a return to `return_addr`, then dispatches.
    void enter(unsigned exception, uint32_t return_addr);
    // Makes `exception` active and starts its handler; the frame is in place and
    // `writes` are the entry's register writes so far, made with the handler's.
    void dispatch(unsigned exception, uint32_t return_addr, Cycle entered, RegWrites writes);

  private:
    Engine& engine_;
    Clock& clock_;
    board::Board& board_;
    Attention& attention_;
    const VectorTable& vectors_;
    HandlerTiming& timing_;
    const TrapCause& hard_fault_reason_;
};

} // namespace keldra::emulator
