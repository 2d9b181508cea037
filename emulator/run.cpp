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
    until_ = t;
    while (!fault_) {
        if (hard_fault_cause_) {
            const std::string cause = *hard_fault_cause_;
            hard_fault_cause_.reset();
            escalate(cause, insn_pc_);
            continue;
        }
        if (debug_ && debug_->halted()) break;
        if (asleep_ && !sleep_until_wake()) break;
        if (cycles_ >= until_) break;
        stop_requested_ = false;
        wfe_ = false;
        update_check_at();
        const size_t count = debug_ ? debug_->instruction_limit() : 0;
        const uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, NO_UNTIL, 0, count);
        blk_ = nullptr; // every stop leaves the clock exact at the stopping boundary
        if (debug_) debug_->after_emu_start();
        after_emu_start(err);
    }
    if (board_.now() < cycles_) board_.advance_to(cycles_);
    stats_.cycles = cycles_;
    stats_.stack_high_water = initial_sp_ - lowest_sp_;
    stats_.unclaimed_accesses = board_.unclaimed().size();
    return fault_ ? Outcome::Faulted : Outcome::ReachedUntil;
}

void Core::unmodelled_access(const board::Unmodelled& u) {
    auto& list = stats_.unmodelled;
    auto same = [&](const UnmodelledStat& s) {
        return s.pc == insn_pc_ && s.access.access.addr == u.access.addr &&
               s.access.access.write == u.access.write && s.access.why == u.why;
    };
    if (auto it = std::find_if(list.begin(), list.end(), same); it != list.end())
        ++it->count;
    else
        list.push_back({insn_pc_, u, 1});
    if (!options_.allow_unmodelled)
        stop_with_fault("unmodelled-access", insn_pc_,
                        "unmodelled access at pc " + hex(insn_pc_) + ": " + u.describe());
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
    if (fault_ || hard_fault_cause_ || stop_requested_) return;
    if (err != UC_ERR_OK) {
        stop_with_fault("emulator", insn_pc_,
                        std::string("Unicorn stopped: ") + uc_strerror(err) + " at pc " +
                            hex(insn_pc_));
        return;
    }
    if (wfe_) return; // a hint: carry on after it
    // Unicorn 2.0.1 ends uc_emu_start after a WFI, without any hook.
    uint16_t previous = 0;
    const uint32_t pc = reg(UC_ARM_REG_PC);
    uc_mem_read(uc_, pc - 2, &previous, 2);
    if (previous == WFI) {
        asleep_ = !exceptions().wakes();
        irq_check_ = true;
        return;
    }
    if (debug_ && debug_->claimed_stop()) return; // a breakpoint or the end of a step
    stop_with_fault("emulator", pc, "emulation stopped for no known reason at pc " + hex(pc));
}

// Sleep-on-exit at the return to Thread mode, with the frame read but its
// registers not yet written: when an interrupt wakes the core before the time
// limit it is taken at once, with the resumed PC as its return address, just
// as at the first Thread boundary but without a trip through it; else the
// registers are written and sleep starts there.
void Core::sleep_on_exit(Unstacking& u) {
    if (debug_) { // a debugger sees the core stop asleep, at the first Thread boundary
        write_regs(u.regs);
        sleep_on_exit_pending_ = true;
        return;
    }
    if (sp_check_) {
        sp_check_ = false;
        lowest_sp_ = std::min(lowest_sp_, u.regs.values[7]); // the unstacked SP
    }
    asleep_ = true;
    unstacked_pc_ = expect_next_;
    const bool woken = sleep_until_wake();
    unstacked_pc_.reset();
    if (woken) {
        irq_check_ = false; // as taking a pending interrupt does
        sync_primask();
        if (const auto exception = exceptions().preempting()) {
            restack(*exception, u);
            return;
        }
    }
    write_regs(u.regs);
    if (!woken) sleep_on_exit_pending_ = true;
}
// Sleeps by the board's sleep rule until an interrupt wakes the core (true) or
// the time limit comes first (false).
bool Core::sleep_until_wake() {
    if (fault_) return false;
    const board::SleepEnd end = board::sleep_until_wake(board_, cycles_, until_);
    if (end.why == board::SleepEnd::Stuck) {
        stop_with_fault("emulator", unstacked_pc_ ? *unstacked_pc_ : reg(UC_ARM_REG_PC),
                        "board event due at cycle " + std::to_string(end.at) + " never happens");
        return false;
    }
    if (end.at > cycles_) {
        stats_.asleep_cycles += end.at - cycles_;
        cycles_ = end.at;
    }
    if (end.why == board::SleepEnd::Limit) return false;
    asleep_ = false;
    irq_check_ = true;
    return true;
}

} // namespace keldra::emulator
