// The ARMv6-M exception model: entry with an 8-word frame, pre-emption by
// priority, EXC_RETURN, tail-chaining, sleep-on-exit, HardFault and lock-up.
#include "exception_engine.hpp"

namespace keldra::emulator {

using namespace mspm0;
namespace frame = exception_frame;

void ExceptionEngine::sync_primask() {
    state().set_primask((engine_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0);
}

bool ExceptionEngine::take_pending_interrupt(uint32_t return_addr) {
    attention_.interrupts =
        false; // until something changes: an event, a bus access, PRIMASK, a return
    if (!state().wakes()) return false;
    sync_primask();
    const auto exception = state().preempting();
    if (!exception) return false;
    enter(*exception, return_addr);
    return true;
}

// SVC, from the interrupt hook with the PC already after it. An SVC that
// cannot pre-empt (masked, or not above the running priority) escalates.
void ExceptionEngine::take_svc() {
    sync_primask();
    if (state().can_take(exc::SVCALL)) {
        enter(exc::SVCALL, engine_.reg(UC_ARM_REG_PC));
        attention_.update_check_at();
    } else {
        attention_.hard_fault_cause = "SVC that cannot be taken at its priority";
        attention_.request_stop();
    }
}

void ExceptionEngine::enter(unsigned exception, uint32_t return_addr) {
    const Cycle entered = clock_.cycles;
    const uint32_t at = frame::stack(engine_, return_addr, state().current());
    if (!frame::in_sram(at)) {
        attention_.stop_with_fault("stack-overflow", return_addr,
                                   "stack overflow: the frame for " + vectors_.describe(exception) +
                                       " at " + hex(at) + " is outside SRAM (pc " +
                                       hex(return_addr) + ")");
        return;
    }
    attention_.note_sp(at);
    RegWrites w;
    w.add(UC_ARM_REG_SP, at);
    w.add(UC_ARM_REG_LR, state().handler_mode() ? EXC_RETURN_HANDLER : EXC_RETURN_THREAD_MSP);
    dispatch(exception, return_addr, entered, w);
}

// Makes `exception` active and starts its handler; the frame is in place and
// `writes` are the entry's register writes so far, made with the handler's.
void ExceptionEngine::dispatch(unsigned exception, uint32_t return_addr, Cycle entered,
                               RegWrites writes) {
    const uint32_t vector = vectors_[exception];
    if (vector == 0 || vectors_.is_default_handler(vector)) engine_.write_regs(writes);
    if (vector == 0) {
        attention_.stop_with_fault("invalid-vector", return_addr,
                                   vectors_.describe(exception) + " taken at pc " +
                                       hex(return_addr) + " has no vector");
        return;
    }
    if (vectors_.is_default_handler(vector)) {
        if (exception == exc::HARD_FAULT)
            attention_.stop_with_fault("hard-fault", return_addr,
                                       "HardFault: " + hard_fault_reason_ + " at pc " +
                                           hex(return_addr) + "; its handler is Default_Handler");
        else
            attention_.stop_with_fault("default-handler", return_addr,
                                       vectors_.describe(exception) + " taken at pc " +
                                           hex(return_addr) + " reached Default_Handler");
        return;
    }
    state().enter(exception);
    timing_.entered(exception, entered, state().depth());
    // IPSR so that the handler's MRS IPSR reads right
    writes.add(UC_ARM_REG_IPSR, exception);
    writes.add(UC_ARM_REG_PC, vector);
    engine_.write_regs(writes);
    clock_.cycles += clock_.scaled(EXCEPTION_ENTRY_CYCLES);
    clock_.expect_next = vector & ~1u;
    clock_.taken_extra = 0;
    attention_.interrupts = true; // something of higher priority may have arrived meanwhile
}

std::optional<ExceptionEngine::Unstacking> ExceptionEngine::exception_return(uint32_t fetch_addr) {
    const uint32_t exc_return = fetch_addr | 1u;
    const bool to_thread = exc_return == EXC_RETURN_THREAD_MSP;
    const bool handler = state().handler_mode();
    if (!handler || (!to_thread && exc_return != EXC_RETURN_HANDLER) ||
        to_thread != (state().depth() == 1)) {
        attention_.stop_with_fault(
            "invalid-exc-return", clock_.previous_pc,
            "branch to EXC_RETURN " + hex(exc_return) + " at pc " + hex(clock_.previous_pc) +
                (!handler ? " in Thread mode" : " that does not match nesting"));
        return std::nullopt;
    }
    const unsigned done = state().leave();
    const Cycle entered = timing_.left();

    std::optional<unsigned> next;
    if (state().wakes()) {
        sync_primask();
        next = state().preempting();
    }
    if (next) {
        // Tail-chain: the frame stays and the next handler starts at once.
        // Its cost is counted as an entry; there is no unstacking.
        timing_.ran(done, entered, clock_.cycles);
        const uint32_t stacked_pc =
            engine_.read_word(engine_.reg(UC_ARM_REG_SP) + 4 * frame::RETURN_ADDRESS);
        RegWrites w;
        w.add(UC_ARM_REG_LR, exc_return);
        dispatch(*next, stacked_pc, clock_.cycles, w);
    } else if (Unstacking u; unstack(exc_return, u)) {
        clock_.cycles += clock_.scaled(EXCEPTION_RETURN_CYCLES);
        timing_.ran(done, entered, clock_.cycles);
        // Sleep-on-exit: the caller sleeps before it writes them.
        if (to_thread && board_.scb().sleep_on_exit()) return u;
        engine_.write_regs(u.regs);
    }
    attention_.interrupts = true;
    attention_.update_check_at();
    return std::nullopt;
}

// Reads and checks the frame; the registers it restores are left to the caller.
bool ExceptionEngine::unstack(uint32_t exc_return, Unstacking& u) {
    const frame::Unstacked got = frame::unstack(engine_, state().current(), u);
    if (got != frame::Unstacked::Ok) {
        const std::string pc = hex(clock_.previous_pc);
        attention_.stop_with_fault(
            "invalid-exc-return", clock_.previous_pc,
            got == frame::Unstacked::OutsideSram
                ? "exception return with SP " + hex(u.frame_addr) + " outside SRAM at pc " + pc
                : "EXC_RETURN " + hex(exc_return) + " at pc " + pc + " finds a frame with xPSR " +
                      hex(u.frame[frame::XPSR]));
        return false;
    }
    clock_.expect_next = u.frame[frame::RETURN_ADDRESS] & ~1u;
    clock_.taken_extra = 0;
    return true;
}

// The frame just read stays where entry would stack it; a frame that would
// come out different takes the ordinary way.
void ExceptionEngine::restack(unsigned exception, Unstacking& u) {
    const uint32_t return_addr = clock_.expect_next;
    if (RegWrites w; frame::restacks_in_place(u, return_addr, w)) {
        dispatch(exception, return_addr, clock_.cycles, w);
        return;
    }
    engine_.write_regs(u.regs);
    enter(exception, return_addr);
}

void ExceptionEngine::escalate(const std::string& cause, uint32_t pc) {
    if (state().faults_lock_up()) {
        attention_.stop_with_fault(
            "lock-up", pc,
            "lock-up: " + cause + " at pc " + hex(pc) + " inside " +
                vectors_.describe(state().current()) +
                (hard_fault_reason_.empty() ? "" : " (taken for " + hard_fault_reason_ + ")"));
        return;
    }
    hard_fault_reason_ = cause;
    enter(exc::HARD_FAULT, pc);
}

} // namespace keldra::emulator
