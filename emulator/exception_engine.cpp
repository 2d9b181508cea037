// SPDX-License-Identifier: MIT
// The ARMv6-M exception model: entry with an 8-word frame, pre-emption by
// priority, EXC_RETURN, tail-chaining, sleep-on-exit, HardFault and lock-up.
#include "exception_engine.hpp"

#include "cycle_model.hpp"

namespace keldra::emulator {

using namespace mspm0;
namespace frame = exception_frame;

void ExceptionEngine::sync_primask() {
    state().set_primask((engine_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0);
}

bool ExceptionEngine::take_pending_interrupt(uint32_t return_addr) {
    attention_.interrupts_seen(); // until something changes: the NVIC, PRIMASK, a return
    if (!state().wakes()) return false;
    sync_primask();
    const auto exception = state().preempting();
    if (!exception) return false;
    entry_.enter(*exception, return_addr);
    return true;
}

// SVC, from the interrupt hook with the PC already after it. An SVC that
// cannot pre-empt (masked, or not above the running priority) escalates.
void ExceptionEngine::take_svc() {
    sync_primask();
    if (state().can_take(exc::SVCALL)) {
        entry_.enter(exc::SVCALL, engine_.reg(UC_ARM_REG_PC));
        attention_.update_check_at();
    } else {
        attention_.raise(Trap::UntakeableSvc, "SVC that cannot be taken at its priority");
        attention_.request_stop();
    }
}

std::optional<ExceptionEngine::Unstacking> ExceptionEngine::exception_return(uint32_t fetch_addr) {
    const uint32_t exc_return = fetch_addr | 1u;
    const bool to_thread = exc_return == EXC_RETURN_THREAD_MSP;
    const bool handler = state().handler_mode();
    if (!handler || (!to_thread && exc_return != EXC_RETURN_HANDLER) ||
        to_thread != (state().depth() == 1)) {
        attention_.stop_with_fault(
            FaultKind::InvalidExcReturn, clock_.previous_pc(),
            "branch to EXC_RETURN " + hex(exc_return) + " at pc " + hex(clock_.previous_pc()) +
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
        timing_.ran(done, entered, clock_.cycles());
        const uint32_t stacked_pc =
            engine_.read_word(engine_.reg(UC_ARM_REG_SP) + 4 * frame::RETURN_ADDRESS);
        RegWrites w;
        w.add(UC_ARM_REG_LR, exc_return);
        entry_.dispatch(*next, stacked_pc, clock_.cycles(), w);
    } else if (Unstacking u; unstack(exc_return, u)) {
        clock_.spend(EXCEPTION_RETURN_CYCLES);
        timing_.ran(done, entered, clock_.cycles());
        // Sleep-on-exit: the caller sleeps before it writes them.
        if (to_thread && board_.scb().sleep_on_exit()) return u;
        engine_.write_regs(u.regs);
    }
    attention_.look_at_interrupts();
    attention_.update_check_at();
    return std::nullopt;
}

// Reads and checks the frame; the registers it restores are left to the caller.
bool ExceptionEngine::unstack(uint32_t exc_return, Unstacking& u) {
    const frame::Unstacked got = frame::unstack(engine_, state().current(), u);
    if (got != frame::Unstacked::Ok) {
        const std::string pc = hex(clock_.previous_pc());
        attention_.stop_with_fault(
            FaultKind::InvalidExcReturn, clock_.previous_pc(),
            got == frame::Unstacked::OutsideSram
                ? "exception return with SP " + hex(u.frame_addr) + " outside SRAM at pc " + pc
                : "EXC_RETURN " + hex(exc_return) + " at pc " + pc + " finds a frame with xPSR " +
                      hex(u.frame[frame::XPSR]));
        return false;
    }
    clock_.jump(u.frame[frame::RETURN_ADDRESS]);
    return true;
}

// The frame just read stays where entry would stack it; a frame that would
// come out different takes the ordinary way.
void ExceptionEngine::restack(unsigned exception, Unstacking& u) {
    const uint32_t return_addr = clock_.expect_next();
    if (RegWrites w; frame::restacks_in_place(u, return_addr, w)) {
        entry_.dispatch(exception, return_addr, clock_.cycles(), w);
        return;
    }
    engine_.write_regs(u.regs);
    entry_.enter(exception, return_addr);
}

void ExceptionEngine::escalate(const TrapCause& cause, uint32_t pc) {
    if (state().faults_lock_up()) {
        const std::string& reason = book_.hard_fault_reason.text;
        attention_.stop_with_fault(FaultKind::LockUp, pc,
                                   "lock-up: " + cause.text + " at pc " + hex(pc) + " inside " +
                                       vectors_.describe(state().current()) +
                                       (reason.empty() ? "" : " (taken for " + reason + ")"),
                                   cause.trap);
        return;
    }
    book_.hard_fault_reason = cause;
    entry_.enter(exc::HARD_FAULT, pc);
}

} // namespace keldra::emulator
