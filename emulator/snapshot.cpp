// The core's state kept between runs and put back, for a fuzzer that starts
// every input from the same moment; and the observer of blocks and bus reads.
#include "core.hpp"

#include <algorithm>
#include <stdexcept>

namespace keldra::emulator {

struct CoreState {
    struct ContextDeleter {
        void operator()(uc_context* c) const { uc_context_free(c); }
    };
    std::unique_ptr<uc_context, ContextDeleter> cpu;
    std::vector<uint8_t> sram;
    RunStats stats;
    std::optional<Fault> fault;
    bool asleep = false;
    Cycle cycles = 0, insn_start = 0, until = 0;
    uint32_t cycle_length = 1, expect_next = 0, insn_pc = 0, last_pc = 0, lowest_sp = 0;
    uint8_t taken_extra = 0;
    bool irq_check = true, sp_check = false, sleep_on_exit_pending = false;
    std::optional<uint32_t> unstacked_pc;
    std::optional<std::string> hard_fault_cause;
    std::string hard_fault_reason;
    std::vector<Cycle> entered;
};

std::shared_ptr<const CoreState> Core::save() const {
    if (debug_ || code_in_sram_ || temp_active_)
        throw std::logic_error("core state saved with a debugger, code in SRAM or a bounded block");
    auto s = std::make_shared<CoreState>();
    uc_context* ctx = nullptr;
    if (uc_context_alloc(uc_, &ctx) != UC_ERR_OK || !ctx)
        throw std::runtime_error("allocating a CPU context");
    s->cpu.reset(ctx);
    if (uc_context_save(uc_, ctx) != UC_ERR_OK) throw std::runtime_error("saving the CPU context");
    s->sram = sram_;
    s->stats = stats_;
    s->fault = fault_;
    s->asleep = asleep_;
    s->cycles = cycles_;
    s->insn_start = insn_start_;
    s->until = until_;
    s->cycle_length = cycle_length_;
    s->expect_next = expect_next_;
    s->insn_pc = insn_pc_;
    s->last_pc = last_pc_;
    s->lowest_sp = lowest_sp_;
    s->taken_extra = taken_extra_;
    s->irq_check = irq_check_;
    s->sp_check = sp_check_;
    s->sleep_on_exit_pending = sleep_on_exit_pending_;
    s->unstacked_pc = unstacked_pc_;
    s->hard_fault_cause = hard_fault_cause_;
    s->hard_fault_reason = hard_fault_reason_;
    s->entered = entered_;
    return s;
}

void Core::restore(const CoreState& s) {
    if (debug_ || code_in_sram_)
        throw std::logic_error("core state restored with a debugger or code in SRAM");
    if (temp_active_) drop_temp_hook();
    if (uc_context_restore(uc_, s.cpu.get()) != UC_ERR_OK)
        throw std::runtime_error("restoring the CPU context");
    // Into the mapped host memory itself; no code ran from SRAM, so nothing
    // translated there goes stale.
    std::copy(s.sram.begin(), s.sram.end(), sram_.begin());
    stats_ = s.stats;
    fault_ = s.fault;
    asleep_ = s.asleep;
    cycles_ = s.cycles;
    insn_start_ = s.insn_start;
    until_ = s.until;
    set_cycle_length(s.cycle_length);
    expect_next_ = s.expect_next;
    insn_pc_ = s.insn_pc;
    last_pc_ = s.last_pc;
    lowest_sp_ = s.lowest_sp;
    taken_extra_ = s.taken_extra;
    irq_check_ = s.irq_check;
    sp_check_ = s.sp_check;
    sleep_on_exit_pending_ = s.sleep_on_exit_pending;
    unstacked_pc_ = s.unstacked_pc;
    hard_fault_cause_ = s.hard_fault_cause;
    hard_fault_reason_ = s.hard_fault_reason;
    entered_ = s.entered;
    blk_ = nullptr;
    stop_requested_ = false;
    wfe_ = false;
    check_at_ = 0;
}

void Core::on_observed_block(uc_engine*, uint64_t addr, uint32_t, void* self) {
    static_cast<Core*>(self)->observer_->block(static_cast<uint32_t>(addr));
}

void Core::observe(Observer* observer) {
    if (observer_hook_) {
        uc_hook_del(uc_, observer_hook_);
        observer_hook_ = 0;
    }
    observer_ = observer;
    if (observer && uc_hook_add(uc_, &observer_hook_, UC_HOOK_BLOCK,
                                reinterpret_cast<void*>(on_observed_block), this, mspm0::FLASH_BASE,
                                mspm0::FLASH_BASE + mspm0::FLASH_SIZE - 1) != UC_ERR_OK)
        throw std::runtime_error("adding the observer's block hook");
}

} // namespace keldra::emulator
