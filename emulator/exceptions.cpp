// The ARMv6-M exception model: entry with an 8-word frame, pre-emption by
// priority, EXC_RETURN, tail-chaining, sleep-on-exit, HardFault and lock-up.
#include "core.hpp"

#include <algorithm>

namespace keldra::emulator {
namespace {

using namespace mspm0;

constexpr uint32_t FRAME_BYTES = 0x20;
constexpr uint32_t XPSR_T = 1u << 24;
constexpr uint32_t XPSR_FLAGS = 0xF0000000u; // N Z C V
constexpr uint32_t XPSR_ALIGNED = 1u << 9;   // the frame got a padding word
constexpr uint32_t XPSR_EXCEPTION = 0x3Fu;

constexpr int STACKED[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                            UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

bool frame_in_sram(uint32_t frame) {
    return frame >= SRAM_BASE && frame <= SRAM_BASE + SRAM_SIZE - FRAME_BYTES;
}

} // namespace

std::string Core::describe(unsigned exception) const {
    std::string s = exception_name(exception);
    if (exception < handler_names_.size() && handler_names_[exception] != s)
        s += " (" + handler_names_[exception] + ")";
    return s;
}

board::ExceptionState& Core::exceptions() { return board_.exceptions(); }
const board::ExceptionState& Core::exceptions() const { return board_.exceptions(); }

// Unicorn executes CPSID/CPSIE/MSR itself: the exception state takes PRIMASK
// from the engine before it decides.
void Core::sync_primask() { exceptions().set_primask((reg(UC_ARM_REG_PRIMASK) & 1u) != 0); }

bool Core::take_pending_interrupt(uint32_t return_addr) {
    irq_check_ = false; // until something changes: an event, a bus access, PRIMASK, a return
    if (!exceptions().wakes()) return false;
    sync_primask();
    const auto exception = exceptions().preempting();
    if (!exception) return false;
    enter_exception(*exception, return_addr);
    return true;
}

// SVC, from the interrupt hook with the PC already after it. An SVC that
// cannot pre-empt (masked, or not above the running priority) escalates.
void Core::take_svc() {
    sync_primask();
    if (exceptions().can_take(exc::SVCALL)) {
        enter_exception(exc::SVCALL, reg(UC_ARM_REG_PC));
        update_check_at();
    } else {
        hard_fault_cause_ = "SVC that cannot be taken at its priority";
        request_stop();
    }
}

void Core::enter_exception(unsigned exception, uint32_t return_addr) {
    const Cycle entered = cycles_;
    // One batch: SP, xPSR and the stacked registers.
    const int ids[] = {UC_ARM_REG_SP, UC_ARM_REG_XPSR, STACKED[0], STACKED[1],
                       STACKED[2],    STACKED[3],      STACKED[4], STACKED[5]};
    uint32_t regs[8];
    read_regs(ids, regs, 8);
    const uint32_t sp = regs[0];
    const uint32_t frame = (sp - FRAME_BYTES) & ~4u;
    if (!frame_in_sram(frame)) {
        stop_with_fault("stack-overflow", return_addr,
                        "stack overflow: the frame for " + describe(exception) + " at " +
                            hex(frame) + " is outside SRAM (pc " + hex(return_addr) + ")");
        return;
    }
    const uint32_t current = exceptions().current();
    uint32_t words[8];
    std::copy(regs + 2, regs + 8, words);
    words[6] = return_addr & ~1u;
    words[7] = (regs[1] & XPSR_FLAGS) | XPSR_T | ((sp & 4u) ? XPSR_ALIGNED : 0) | current;
    write_sram(frame, words, sizeof words);
    lowest_sp_ = std::min(lowest_sp_, frame);
    RegWrites w;
    w.add(UC_ARM_REG_SP, frame);
    w.add(UC_ARM_REG_LR, exceptions().handler_mode() ? EXC_RETURN_HANDLER : EXC_RETURN_THREAD_MSP);
    dispatch(exception, return_addr, entered, w);
}

// Makes `exception` active and starts its handler; the frame is in place and
// `writes` are the entry's register writes so far, made with the handler's.
void Core::dispatch(unsigned exception, uint32_t return_addr, Cycle entered, RegWrites writes) {
    const uint32_t vector = exception < vectors_.size() ? vectors_[exception] : 0;
    if (vector == 0 || (default_handler_ && (vector & ~1u) == *default_handler_))
        write_regs(writes);
    if (vector == 0) {
        stop_with_fault("invalid-vector", return_addr,
                        describe(exception) + " taken at pc " + hex(return_addr) +
                            " has no vector");
        return;
    }
    if (default_handler_ && (vector & ~1u) == *default_handler_) {
        if (exception == exc::HARD_FAULT)
            stop_with_fault("hard-fault", return_addr,
                            "HardFault: " + hard_fault_reason_ + " at pc " + hex(return_addr) +
                                "; its handler is Default_Handler");
        else
            stop_with_fault("default-handler", return_addr,
                            describe(exception) + " taken at pc " + hex(return_addr) +
                                " reached Default_Handler");
        return;
    }
    exceptions().enter(exception);
    entered_.push_back(entered);
    stats_.max_nesting = std::max(stats_.max_nesting, exceptions().depth());
    ++handler_stats(exception).entries;
    // IPSR so that the handler's MRS IPSR reads right
    writes.add(UC_ARM_REG_IPSR, exception);
    writes.add(UC_ARM_REG_PC, vector);
    write_regs(writes);
    cycles_ += Cycle{EXCEPTION_ENTRY_CYCLES} * cycle_length_;
    expect_next_ = vector & ~1u;
    taken_extra_ = 0;
    irq_check_ = true; // something of higher priority may have arrived meanwhile
}

void Core::exception_return(uint32_t fetch_addr) {
    const uint32_t exc_return = fetch_addr | 1u;
    const bool to_thread = exc_return == EXC_RETURN_THREAD_MSP;
    const bool handler = exceptions().handler_mode();
    if (!handler || (!to_thread && exc_return != EXC_RETURN_HANDLER) ||
        to_thread != (exceptions().depth() == 1)) {
        stop_with_fault("invalid-exc-return", last_pc_,
                        "branch to EXC_RETURN " + hex(exc_return) + " at pc " + hex(last_pc_) +
                            (!handler ? " in Thread mode" : " that does not match nesting"));
        return;
    }
    const unsigned done = exceptions().leave();
    const Cycle entered = entered_.back();
    entered_.pop_back();

    std::optional<unsigned> next;
    if (exceptions().wakes()) {
        sync_primask();
        next = exceptions().preempting();
    }
    if (next) {
        // Tail-chain: the frame stays and the next handler starts at once.
        // Its cost is counted as an entry; there is no unstacking.
        HandlerStats& hs = handler_stats(done);
        hs.max_cycles = std::max(hs.max_cycles, cycles_ - entered);
        const uint32_t stacked_pc = read_word(reg(UC_ARM_REG_SP) + 24);
        RegWrites w;
        w.add(UC_ARM_REG_LR, exc_return);
        dispatch(*next, stacked_pc, cycles_, w);
    } else if (Unstacking u; unstack(exc_return, u)) {
        cycles_ += Cycle{EXCEPTION_RETURN_CYCLES} * cycle_length_;
        HandlerStats& hs = handler_stats(done);
        hs.max_cycles = std::max(hs.max_cycles, cycles_ - entered);
        if (to_thread && board_.scb().sleep_on_exit())
            sleep_on_exit(u);
        else
            write_regs(u.regs);
    }
    irq_check_ = true;
    update_check_at();
}

// Reads and checks the frame; the registers it restores are left to the caller.
bool Core::unstack(uint32_t exc_return, Unstacking& u) {
    const uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t* words = u.frame;
    if (!frame_in_sram(sp) || !read_sram(sp, words, sizeof u.frame)) {
        stop_with_fault("invalid-exc-return", last_pc_,
                        "exception return with SP " + hex(sp) + " outside SRAM at pc " +
                            hex(last_pc_));
        return false;
    }
    const uint32_t psr = words[7];
    const uint32_t resumed = exceptions().current();
    if ((psr & XPSR_EXCEPTION) != resumed || !(psr & XPSR_T)) {
        stop_with_fault("invalid-exc-return", last_pc_,
                        "EXC_RETURN " + hex(exc_return) + " at pc " + hex(last_pc_) +
                            " finds a frame with xPSR " + hex(psr));
        return false;
    }
    u.frame_addr = sp;
    for (int i = 0; i < 6; ++i)
        u.regs.add(STACKED[i], words[i]);
    u.regs.add(UC_ARM_REG_XPSR, (psr & XPSR_FLAGS) | XPSR_T | resumed);
    u.regs.add(UC_ARM_REG_SP, sp + FRAME_BYTES + ((psr & XPSR_ALIGNED) ? 4u : 0u));
    u.regs.add(UC_ARM_REG_PC, words[6] | 1u);
    expect_next_ = words[6] & ~1u;
    taken_extra_ = 0;
    return true;
}

// Entry straight after a return to Thread mode whose registers were never
// written (sleep-on-exit, woken at once): no Thread instruction ran, so entry
// would stack the frame just read at the same place, and only the registers
// entry leaves different from the frame's are written. A frame that would come
// out different takes the ordinary way.
void Core::restack(unsigned exception, Unstacking& u) {
    enum { R0, R1, R2, R3, R12, LR, PSR, SP, PC };
    const uint32_t* regs = u.regs.values;
    const uint32_t sp = regs[SP];
    const uint32_t frame = (sp - FRAME_BYTES) & ~4u;
    const uint32_t return_addr = expect_next_;
    const bool same = frame == u.frame_addr && u.frame[6] == return_addr &&
                      u.frame[7] == (regs[PSR] | ((sp & 4u) ? XPSR_ALIGNED : 0));
    if (!same) {
        write_regs(u.regs);
        enter_exception(exception, return_addr);
        return;
    }
    RegWrites w;
    for (int i = R0; i <= R12; ++i)
        w.add(u.regs.ids[i], regs[i]);
    w.add(UC_ARM_REG_LR, EXC_RETURN_THREAD_MSP);
    w.add(UC_ARM_REG_XPSR, regs[PSR]);
    dispatch(exception, return_addr, cycles_, w);
}

// A fault raised by an instruction: HardFault, or lock-up when it happens
// while HardFault (or NMI) is already active.
void Core::escalate(const std::string& cause, uint32_t pc) {
    if (exceptions().faults_lock_up()) {
        stop_with_fault(
            "lock-up", pc,
            "lock-up: " + cause + " at pc " + hex(pc) + " inside " +
                describe(exceptions().current()) +
                (hard_fault_reason_.empty() ? "" : " (taken for " + hard_fault_reason_ + ")"));
        return;
    }
    hard_fault_reason_ = cause;
    enter_exception(exc::HARD_FAULT, pc);
}

void Core::stop_with_fault(std::string cause, uint32_t pc, std::string message) {
    if (!fault_) fault_ = Fault{std::move(cause), pc, std::move(message)};
    request_stop();
}

HandlerStats& Core::handler_stats(unsigned exception) {
    auto it = std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                           [&](const HandlerStats& h) { return h.exception == exception; });
    if (it != stats_.handlers.end()) return *it;
    const std::string name =
        exception < handler_names_.size() ? handler_names_[exception] : exception_name(exception);
    stats_.handlers.push_back({exception, name, 0, 0});
    std::sort(
        stats_.handlers.begin(), stats_.handlers.end(),
        [](const HandlerStats& a, const HandlerStats& b) { return a.exception < b.exception; });
    return *std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                         [&](const HandlerStats& h) { return h.exception == exception; });
}

} // namespace keldra::emulator
