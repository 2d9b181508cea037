// SPDX-License-Identifier: MIT
// The run loop: Unicorn runs between stops; sleeping skips emulated time
// straight to the next board event.
#include "run_loop.hpp"
#include "debug.hpp"

#include <algorithm>
#include <string>

namespace keldra::emulator {
namespace {

constexpr uint16_t WFI = 0xBF30u;
// An odd address is never a Thumb fetch address, so Unicorn's `until` never
// matches; a reachable one makes every uc_emu_start costly.
constexpr uint64_t NO_UNTIL = 0xFFFFFFFFu;

} // namespace

void RunLoop::run_until(Cycle t) {
    clock_.run_to(t);
    while (!attention_.fault()) {
        if (std::optional<TrapCause> trap = attention_.take_trap()) {
            exceptions_.escalate(*trap, clock_.insn_pc());
            continue;
        }
        DebugTarget* const debugger = attention_.debugger();
        if (debugger && debugger->halted()) break;
        if (sleep_.asleep() && !sleep_.until_wake()) break;
        if (clock_.cycles() >= clock_.until()) break;
        attention_.engine_starts();
        events_.wfe = false;
        attention_.update_check_at();
        const size_t count = debugger ? debugger->instruction_limit() : 0;
        const uc_err err =
            uc_emu_start(engine_, engine_.reg(UC_ARM_REG_PC) | 1u, NO_UNTIL, 0, count);
        blocks_.stop_running(); // every stop leaves the clock exact at the stopping boundary
        if (debugger) debugger->after_emu_start();
        after_emu_start(err);
    }
}

void RunLoop::after_emu_start(uc_err err) {
    if (attention_.fault() || attention_.trap_raised() || attention_.stop_requested()) return;
    if (err != UC_ERR_OK) {
        attention_.stop_with_fault(FaultKind::Emulator, clock_.insn_pc(),
                                   std::string("Unicorn stopped: ") + uc_strerror(err) + " at pc " +
                                       hex(clock_.insn_pc()));
        return;
    }
    if (events_.wfe) { // Unicorn 2.0.1 rejects it: the core carries on after it, or sleeps
        sleep_.after_wfe();
        attention_.look_at_interrupts();
        return;
    }
    // Unicorn 2.0.1 ends uc_emu_start after a WFI, without any hook.
    uint16_t previous = 0;
    const uint32_t pc = engine_.reg(UC_ARM_REG_PC);
    uc_mem_read(engine_, pc - 2, &previous, 2);
    if (previous == WFI) {
        sleep_.after_wfi();
        attention_.look_at_interrupts();
        return;
    }
    // a breakpoint or the end of a step
    if (attention_.debugger() && attention_.debugger()->claimed_stop()) return;
    attention_.stop_with_fault(FaultKind::Emulator, pc,
                               "emulation stopped for no known reason at pc " + hex(pc));
}

} // namespace keldra::emulator
