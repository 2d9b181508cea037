// The ARMv6-M exception model: entry with an 8-word frame, pre-emption by
// priority, EXC_RETURN, tail-chaining, sleep-on-exit, HardFault and lock-up.
#include "exception_engine.hpp"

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
    // One batch: SP, xPSR and the stacked registers.
    const int ids[] = {UC_ARM_REG_SP, UC_ARM_REG_XPSR, STACKED[0], STACKED[1],
                       STACKED[2],    STACKED[3],      STACKED[4], STACKED[5]};
    uint32_t regs[8];
    engine_.read_regs(ids, regs, 8);
    const uint32_t sp = regs[0];
    const uint32_t frame = (sp - FRAME_BYTES) & ~4u;
    if (!frame_in_sram(frame)) {
        attention_.stop_with_fault("stack-overflow", return_addr,
                                   "stack overflow: the frame for " + vectors_.describe(exception) +
                                       " at " + hex(frame) + " is outside SRAM (pc " +
                                       hex(return_addr) + ")");
        return;
    }
    const uint32_t current = state().current();
    uint32_t words[8];
    std::copy(regs + 2, regs + 8, words);
    words[6] = return_addr & ~1u;
    words[7] = (regs[1] & XPSR_FLAGS) | XPSR_T | ((sp & 4u) ? XPSR_ALIGNED : 0) | current;
    engine_.write_sram(frame, words, sizeof words);
    attention_.note_sp(frame);
    RegWrites w;
    w.add(UC_ARM_REG_SP, frame);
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
    entered_.push_back(entered);
    stats_.max_nesting = std::max(stats_.max_nesting, state().depth());
    ++handler_stats(exception).entries;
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
    const Cycle entered = entered_.back();
    entered_.pop_back();

    std::optional<unsigned> next;
    if (state().wakes()) {
        sync_primask();
        next = state().preempting();
    }
    if (next) {
        // Tail-chain: the frame stays and the next handler starts at once.
        // Its cost is counted as an entry; there is no unstacking.
        HandlerStats& hs = handler_stats(done);
        hs.max_cycles = std::max(hs.max_cycles, clock_.cycles - entered);
        const uint32_t stacked_pc = engine_.read_word(engine_.reg(UC_ARM_REG_SP) + 24);
        RegWrites w;
        w.add(UC_ARM_REG_LR, exc_return);
        dispatch(*next, stacked_pc, clock_.cycles, w);
    } else if (Unstacking u; unstack(exc_return, u)) {
        clock_.cycles += clock_.scaled(EXCEPTION_RETURN_CYCLES);
        HandlerStats& hs = handler_stats(done);
        hs.max_cycles = std::max(hs.max_cycles, clock_.cycles - entered);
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
    const uint32_t sp = engine_.reg(UC_ARM_REG_SP);
    uint32_t* words = u.frame;
    if (!frame_in_sram(sp) || !engine_.read_sram(sp, words, sizeof u.frame)) {
        attention_.stop_with_fault("invalid-exc-return", clock_.previous_pc,
                                   "exception return with SP " + hex(sp) + " outside SRAM at pc " +
                                       hex(clock_.previous_pc));
        return false;
    }
    const uint32_t psr = words[7];
    const uint32_t resumed = state().current();
    if ((psr & XPSR_EXCEPTION) != resumed || !(psr & XPSR_T)) {
        attention_.stop_with_fault("invalid-exc-return", clock_.previous_pc,
                                   "EXC_RETURN " + hex(exc_return) + " at pc " +
                                       hex(clock_.previous_pc) + " finds a frame with xPSR " +
                                       hex(psr));
        return false;
    }
    u.frame_addr = sp;
    for (int i = 0; i < 6; ++i)
        u.regs.add(STACKED[i], words[i]);
    u.regs.add(UC_ARM_REG_XPSR, (psr & XPSR_FLAGS) | XPSR_T | resumed);
    u.regs.add(UC_ARM_REG_SP, sp + FRAME_BYTES + ((psr & XPSR_ALIGNED) ? 4u : 0u));
    u.regs.add(UC_ARM_REG_PC, words[6] | 1u);
    clock_.expect_next = words[6] & ~1u;
    clock_.taken_extra = 0;
    return true;
}

// Entry straight after a return to Thread mode whose registers were never
// written (sleep-on-exit, woken at once): no Thread instruction ran, so entry
// would stack the frame just read at the same place, and only the registers
// entry leaves different from the frame's are written. A frame that would come
// out different takes the ordinary way.
void ExceptionEngine::restack(unsigned exception, Unstacking& u) {
    enum { R0, R1, R2, R3, R12, LR, PSR, SP, PC };
    const uint32_t* regs = u.regs.values;
    const uint32_t sp = regs[SP];
    const uint32_t frame = (sp - FRAME_BYTES) & ~4u;
    const uint32_t return_addr = clock_.expect_next;
    const bool same = frame == u.frame_addr && u.frame[6] == return_addr &&
                      u.frame[7] == (regs[PSR] | ((sp & 4u) ? XPSR_ALIGNED : 0));
    if (!same) {
        engine_.write_regs(u.regs);
        enter(exception, return_addr);
        return;
    }
    RegWrites w;
    for (int i = R0; i <= R12; ++i)
        w.add(u.regs.ids[i], regs[i]);
    w.add(UC_ARM_REG_LR, EXC_RETURN_THREAD_MSP);
    w.add(UC_ARM_REG_XPSR, regs[PSR]);
    dispatch(exception, return_addr, clock_.cycles, w);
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

HandlerStats& ExceptionEngine::handler_stats(unsigned exception) {
    auto it = std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                           [&](const HandlerStats& h) { return h.exception == exception; });
    if (it != stats_.handlers.end()) return *it;
    stats_.handlers.push_back({exception, vectors_.handler_name(exception), 0, 0});
    std::sort(
        stats_.handlers.begin(), stats_.handlers.end(),
        [](const HandlerStats& a, const HandlerStats& b) { return a.exception < b.exception; });
    return *std::find_if(stats_.handlers.begin(), stats_.handlers.end(),
                         [&](const HandlerStats& h) { return h.exception == exception; });
}

} // namespace keldra::emulator
