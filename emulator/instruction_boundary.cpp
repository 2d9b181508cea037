// SPDX-License-Identifier: MIT
// The clock's hooks past the block hook's fast path, and the work at an
// instruction boundary.
#include "instruction_boundary.hpp"

#include <algorithm>

namespace keldra::emulator {

// Before every hooked instruction (all of them when charging per
// instruction). An instruction the block hook has already charged, or one in a
// loop, is skipped: Unicorn may still call a temporary hook once it is gone.
void InstructionBoundary::any_code(uint32_t addr) {
    const bool temp = blocks_.temp_hook_fired(addr);
    if (!temp && code_.maps_loops() && !code_.hooked(addr)) return; // a stale hook
    const InsnTiming t =
        addr < mspm0::FLASH_SIZE ? code_.in_flash(addr) : CodeMap::outside_flash(engine_, addr);
    unsigned index = 0;
    if (blocks_.running()) {
        if (blocks_.charged(addr)) return;
        index = blocks_.index_in_running(addr);
    }
    step(addr, t, index);
}

// A block with instructions that have no code hook is charged here: the
// unhooked instructions from the first on, or after each hooked one, at once.
void InstructionBoundary::block(uint32_t addr, uint32_t size) {
    if (blocks_.hooked_throughout(addr, size)) return; // its code hooks charge it
    if (blocks_.enter(addr, size)) step(addr, code_.in_flash(addr), 0);
}

// The per-instruction clock at the boundary before the instruction at `addr`
// (index `index` of the running block, if any): the taken-branch cycle of the
// previous instruction, the slow path when an event is due, interrupts need a
// look or the instruction itself needs attention, then its cycles. Within a
// block, the unhooked instructions up to the next hooked one are charged with
// it (BlockCharging::charge_run).
void InstructionBoundary::step(uint32_t addr, const InsnTiming& t, unsigned index) {
    const uint32_t pc_before_previous = clock_.arrive(addr);
    if (clock_.cycles() >= clock_.check_at() || t.flags) [[unlikely]] {
        bool proceed = false;
        attention_.guarded([&] { proceed = slow_path(addr, t); });
        if (!proceed) {
            blocks_.stop_running();
            return;
        }
    }
    clock_.begin_instruction();
    if (t.flags & INSN_WFI) [[unlikely]] {
        blocks_.stop_running(); // nothing after it in this block runs before the hook is back
        clock_.charge(addr, t.cycles, t.size, 0);
        wait_in_hook(addr + t.size);
        return;
    }
    if (blocks_.running())
        blocks_.charge_run(addr, index, pc_before_previous);
    else
        clock_.charge(addr, t.cycles, t.size, t.taken_extra);
}

// WFI, with its cycles charged: Unicorn 2.0.1 would end uc_emu_start after it.
// When an interrupt wakes the core before the time limit, the core sleeps here
// instead and goes on at `next`, whose boundary takes the interrupt, just as
// the run loop would after a stop, without leaving the engine. Otherwise
// (the limit first, a debugger attached) the WFI runs and the run loop sleeps.
void InstructionBoundary::wait_in_hook(uint32_t next) {
    if (attention_.debugger() || clock_.cycles() >= clock_.until()) return;
    if (!exceptions_.state().wakes()) {
        sleep_.fall_asleep();
        if (!sleep_.until_wake()) return;
    }
    attention_.pending_changed();
    engine_.set_reg(UC_ARM_REG_PC, next | 1u);
}

// Returns false when the instruction at `addr` must not run now: the hook
// redirected the PC (exception entry or return) or asked the engine to stop.
bool InstructionBoundary::slow_path(uint32_t addr, InsnTiming t) {
    if (t.flags & INSN_EXC_RETURN) {
        exception_return(addr);
        return false;
    }
    if (attention_.stop_requested()) { // a stop the engine has not honoured yet
        uc_emu_stop(engine_);
        return false;
    }
    if (attention_.sp_due()) attention_.sample_sp();
    if (attention_.take_sleep_on_exit()) {
        // Returned to Thread mode with sleep-on-exit: sleep before the first
        // Thread instruction. Stopping in the hook that wrote the PC would be
        // lost (Unicorn 2.0.1), hence here. When an interrupt wakes the core
        // before the time limit, it sleeps right here and takes it below,
        // without leaving Unicorn.
        sleep_.fall_asleep();
        if (attention_.debugger() || !sleep_.until_wake()) {
            attention_.request_stop();
            return false;
        }
    }
    if ((t.flags & INSN_SELF_LOOP) && exceptions_.state().handler_mode()) {
        const unsigned e = exceptions_.state().current();
        attention_.stop_with_fault(
            FaultKind::EndlessLoop, addr,
            "endless loop at pc " + hex(addr) + " in the handler of " + vectors_.describe(e) +
                (e == mspm0::exc::HARD_FAULT ? ", taken for " + exceptions_.hard_fault_reason()
                                             : ""));
        return false;
    }
    if (clock_.cycles() >= board_.next_event()) board_.advance_to(clock_.cycles());
    if (attention_.interrupts_due() && exceptions_.take_pending_interrupt(addr)) {
        attention_.update_check_at();
        return false;
    }
    if (attention_.fault()) return false;
    if (clock_.cycles() >= clock_.until()) {
        attention_.request_stop();
        return false;
    }
    // What this instruction changes is seen at the next boundary.
    if (t.flags & INSN_PRIMASK) attention_.look_at_interrupts();
    if (t.flags & INSN_SP_WRITE) attention_.sp_may_drop();
    if (t.flags & INSN_SEV) sleep_.signal_event();
    attention_.update_check_at();
    return true;
}

void InstructionBoundary::exception_return(uint32_t fetch_addr) {
    if (auto unstacked = exceptions_.exception_return(fetch_addr)) {
        sleep_.on_exit(*unstacked);
        attention_.look_at_interrupts();
        attention_.update_check_at();
    }
}

} // namespace keldra::emulator
