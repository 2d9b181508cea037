// The run loop: Unicorn runs between stops (WFI, sleep, faults, the time
// limit); sleeping skips emulated time straight to the next board event.
#include "core.hpp"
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

Outcome Core::run_until(Cycle t) {
    clock_.until = t;
    while (!attention_.fault) {
        if (attention_.hard_fault_cause) {
            const std::string cause = *attention_.hard_fault_cause;
            attention_.hard_fault_cause.reset();
            exceptions_.escalate(cause, clock_.insn_pc);
            continue;
        }
        if (debug_ && debug_->halted()) break;
        if (asleep_ && !sleep_until_wake()) break;
        if (clock_.cycles >= clock_.until) break;
        attention_.stop_requested = false;
        events_.wfe = false;
        attention_.update_check_at();
        const size_t count = debug_ ? debug_->instruction_limit() : 0;
        const uc_err err =
            uc_emu_start(engine_, engine_.reg(UC_ARM_REG_PC) | 1u, NO_UNTIL, 0, count);
        blocks_.stop_running(); // every stop leaves the clock exact at the stopping boundary
        if (debug_) debug_->after_emu_start();
        after_emu_start(err);
    }
    if (board_.now() < clock_.cycles) board_.advance_to(clock_.cycles);
    stats_.cycles = clock_.cycles;
    stats_.instructions = clock_.instructions;
    stats_.skipped_passes = clock_.skipped_passes;
    stats_.asleep_cycles = clock_.asleep_cycles;
    stats_.stack_high_water = initial_sp_ - attention_.lowest_sp;
    stats_.unclaimed_accesses = board_.unclaimed().size();
    return attention_.fault ? Outcome::Faulted : Outcome::ReachedUntil;
}

Outcome Emulator::run(Cycle until, Cycle slice, std::span<RunControl* const> controls) {
    for (;;) {
        const Cycle from = now();
        if (from >= until) return Outcome::ReachedUntil;
        const Cycle next = until - from > slice ? from + slice : until;
        for (RunControl* control : controls)
            if (!control->before_slice(from, next)) return Outcome::Stopped;
        if (run_until(next) == Outcome::Faulted) return Outcome::Faulted;
    }
}

void Core::after_emu_start(uc_err err) {
    if (attention_.fault || attention_.hard_fault_cause || attention_.stop_requested) return;
    if (err != UC_ERR_OK) {
        attention_.stop_with_fault("emulator", clock_.insn_pc,
                                   std::string("Unicorn stopped: ") + uc_strerror(err) + " at pc " +
                                       hex(clock_.insn_pc));
        return;
    }
    if (events_.wfe) return; // a hint: carry on after it
    // Unicorn 2.0.1 ends uc_emu_start after a WFI, without any hook.
    uint16_t previous = 0;
    const uint32_t pc = engine_.reg(UC_ARM_REG_PC);
    uc_mem_read(engine_, pc - 2, &previous, 2);
    if (previous == WFI) {
        asleep_ = !exceptions_.state().wakes();
        attention_.interrupts = true;
        return;
    }
    if (debug_ && debug_->claimed_stop()) return; // a breakpoint or the end of a step
    attention_.stop_with_fault("emulator", pc,
                               "emulation stopped for no known reason at pc " + hex(pc));
}

// Sleep-on-exit at the return to Thread mode, with the frame read but its
// registers not yet written: when an interrupt wakes the core before the time
// limit it is taken at once, with the resumed PC as its return address, just
// as at the first Thread boundary but without a trip through it; else the
// registers are written and sleep starts there.
void Core::sleep_on_exit(ExceptionEngine::Unstacking& u) {
    if (debug_) { // a debugger sees the core stop asleep, at the first Thread boundary
        engine_.write_regs(u.regs);
        attention_.sleep_on_exit = true;
        return;
    }
    if (attention_.stack_pointer) {
        attention_.stack_pointer = false;
        attention_.note_sp(u.regs.values[7]); // the unstacked SP
    }
    asleep_ = true;
    unstacked_pc_ = clock_.expect_next;
    const bool woken = sleep_until_wake();
    unstacked_pc_.reset();
    if (woken) {
        attention_.interrupts = false; // as taking a pending interrupt does
        exceptions_.sync_primask();
        if (const auto exception = exceptions_.state().preempting()) {
            exceptions_.restack(*exception, u);
            return;
        }
    }
    engine_.write_regs(u.regs);
    if (!woken) attention_.sleep_on_exit = true;
}
// Sleeps by the board's sleep rule until an interrupt wakes the core (true) or
// the time limit comes first (false).
bool Core::sleep_until_wake() {
    if (attention_.fault) return false;
    const board::SleepEnd end = board::sleep_until_wake(board_, clock_.cycles, clock_.until);
    if (end.why == board::SleepEnd::Stuck) {
        attention_.stop_with_fault(
            "emulator", unstacked_pc_ ? *unstacked_pc_ : engine_.reg(UC_ARM_REG_PC),
            "board event due at cycle " + std::to_string(end.at) + " never happens");
        return false;
    }
    if (end.at > clock_.cycles) {
        clock_.asleep_cycles += end.at - clock_.cycles;
        clock_.cycles = end.at;
    }
    if (end.why == board::SleepEnd::Limit) return false;
    asleep_ = false;
    attention_.interrupts = true;
    return true;
}

} // namespace keldra::emulator
