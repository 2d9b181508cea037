// SPDX-License-Identifier: MIT
// Exception entry: the 8-word frame, then the handler at its vector.
#include "exception_entry.hpp"

#include "cycle_model.hpp"
#include "exception_frame.hpp"
#include "exception_state.hpp"

namespace keldra::emulator {

using namespace mspm0;

void ExceptionEntry::enter(unsigned exception, uint32_t return_addr) {
    const Cycle entered = clock_.cycles();
    board::ExceptionState& state = board_.exceptions();
    const uint32_t at = exception_frame::stack(engine_, return_addr, state.current());
    if (!exception_frame::in_sram(at)) {
        attention_.stop_with_fault(FaultKind::StackOverflow, return_addr,
                                   "stack overflow: the frame for " + vectors_.describe(exception) +
                                       " at " + hex(at) + " is outside SRAM (pc " +
                                       hex(return_addr) + ")");
        return;
    }
    attention_.note_sp(at);
    RegWrites w;
    w.add(UC_ARM_REG_SP, at);
    w.add(UC_ARM_REG_LR, state.handler_mode() ? EXC_RETURN_HANDLER : EXC_RETURN_THREAD_MSP);
    dispatch(exception, return_addr, entered, w);
}

void ExceptionEntry::dispatch(unsigned exception, uint32_t return_addr, Cycle entered,
                              RegWrites writes) {
    const uint32_t vector = vectors_[exception];
    if (vector == 0 || vectors_.is_default_handler(vector)) engine_.write_regs(writes);
    if (vector == 0) {
        attention_.stop_with_fault(FaultKind::InvalidVector, return_addr,
                                   vectors_.describe(exception) + " taken at pc " +
                                       hex(return_addr) + " has no vector");
        return;
    }
    if (vectors_.is_default_handler(vector)) {
        if (exception == exc::HARD_FAULT)
            attention_.stop_with_fault(FaultKind::HardFault, return_addr,
                                       "HardFault: " + hard_fault_reason_.text + " at pc " +
                                           hex(return_addr) + "; its handler is Default_Handler",
                                       hard_fault_reason_.trap);
        else
            attention_.stop_with_fault(FaultKind::DefaultHandler, return_addr,
                                       vectors_.describe(exception) + " taken at pc " +
                                           hex(return_addr) + " reached Default_Handler");
        return;
    }
    board::ExceptionState& state = board_.exceptions();
    state.enter(exception);
    timing_.entered(exception, entered, state.depth());
    // IPSR so that the handler's MRS IPSR reads right
    writes.add(UC_ARM_REG_IPSR, exception);
    writes.add(UC_ARM_REG_PC, vector);
    engine_.write_regs(writes);
    clock_.spend(EXCEPTION_ENTRY_CYCLES);
    clock_.jump(vector);
    attention_.look_at_interrupts(); // something of higher priority may have arrived meanwhile
}

} // namespace keldra::emulator
