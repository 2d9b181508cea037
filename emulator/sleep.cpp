// SPDX-License-Identifier: MIT
// Sleeping: to the next board event that wakes the core, or to the time limit.
#include "sleep.hpp"

#include <string>

namespace keldra::emulator {

bool Sleep::until_wake() {
    if (attention_.fault()) return false;
    // A WFE wakes for an interrupt the core takes, or for an event (which it consumes).
    const auto wfe_wakes = [this] {
        if (s_.event) return true;
        exceptions_.sync_primask();
        return exceptions_.state().preempting().has_value();
    };
    const board::SleepEnd end =
        s_.on_wfe ? board::sleep_until_wake(board_, clock_.cycles(), clock_.until(), wfe_wakes)
                  : board::sleep_until_wake(board_, clock_.cycles(), clock_.until());
    if (end.why == board::SleepEnd::Stuck) {
        attention_.stop_with_fault(
            FaultKind::Emulator, s_.unstacked_pc ? *s_.unstacked_pc : engine_.reg(UC_ARM_REG_PC),
            "board event due at cycle " + std::to_string(end.at) + " never happens");
        return false;
    }
    clock_.sleep_to(end.at);
    if (end.why == board::SleepEnd::Limit) return false;
    s_.asleep = false;
    if (std::exchange(s_.on_wfe, false)) s_.event = false;
    attention_.look_at_interrupts();
    return true;
}

// When an interrupt wakes the core before the time limit it is taken at once,
// with the resumed PC as its return address, just as at the first Thread
// boundary but without a trip through it; else the registers are written and
// sleep starts there.
void Sleep::on_exit(ExceptionEngine::Unstacking& u) {
    if (attention_
            .debugger()) { // a debugger sees the core stop asleep, at the first Thread boundary
        engine_.write_regs(u.regs);
        attention_.sleep_before_next();
        return;
    }
    attention_.sample_sp(u.regs.values[7]); // the unstacked SP
    s_.asleep = true;
    s_.unstacked_pc = clock_.expect_next();
    const bool woken = until_wake();
    s_.unstacked_pc.reset();
    if (woken) {
        attention_.interrupts_seen(); // as taking a pending interrupt does
        exceptions_.sync_primask();
        if (const auto exception = exceptions_.state().preempting()) {
            exceptions_.restack(*exception, u);
            return;
        }
    }
    engine_.write_regs(u.regs);
    if (!woken) attention_.sleep_before_next();
}

} // namespace keldra::emulator
