// Unicorn callbacks: the clock (per instruction, and per block for tight
// loops) and boundary work, CPU exceptions, invalid instructions and accesses,
// and the board's bus.
#include "core.hpp"

#include <algorithm>

namespace keldra::emulator {
namespace {

// The numbers Unicorn 2.0.1's interrupt hook reports: its Arm translator's
// CPU exception numbers.
namespace unicorn_intno {
constexpr uint32_t SVC = 2;            // SVC instruction
constexpr uint32_t DATA_ABORT = 4;     // unaligned access
constexpr uint32_t BKPT = 7;           // BKPT instruction
constexpr uint32_t EXCEPTION_EXIT = 8; // exception return seen by the translator
} // namespace unicorn_intno

} // namespace

// Before every hooked instruction (all of them when charging per
// instruction). An instruction the block hook has already charged, or one in a
// loop, is skipped: Unicorn may still call a temporary hook once it is gone.
void Core::on_code(uc_engine*, uint64_t addr64, uint32_t, void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    const bool temp = c.temp_active_ && addr == c.temp_addr_;
    if (temp) c.drop_temp_hook(); // it has done its job once it fires
    if (!temp && !c.in_loop_.empty() && !c.hooked(addr)) return; // a stale hook
    const InsnTiming t =
        addr < mspm0::FLASH_SIZE ? c.flash_timing_[addr >> 1] : c.timing_outside_flash(addr);
    unsigned k = 0;
    if (c.blk_) {
        if (addr >= c.blk_->start && addr < c.charged_end_) return;
        while (k + 1 < c.blk_->insns.size() && c.blk_->insns[k].addr < addr)
            ++k;
        // Not this block's (one the block hook did not see came after it): on its own.
        if (k == c.blk_->n || c.blk_->insns[k].addr != addr) c.blk_ = nullptr;
    }
    c.step(addr, t, k);
}

// At the start of every translated block. A block with instructions that have
// no code hook (a tight loop) is charged here: the unhooked instructions from
// the first on, or after each hooked one, at once.
void Core::on_block(uc_engine*, uint64_t addr64, uint32_t size, void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    BlockInfo* b = addr < mspm0::FLASH_SIZE ? c.block_at_[addr >> 1] : nullptr;
    if (b && b->size == size && b->fast && !c.temp_active_) [[likely]] {
        // The fast path, with no call: no boundary of the block is due for a look.
        if (c.charge_whole(*b, c.block_start(addr))) return;
    }
    if (b && b->size == size && !b->any_unhooked) { // no loop's: its code hooks charge it
        c.blk_ = nullptr;
        return;
    }
    return c.enter_block(addr, size);
}

// The cycle a block at `addr` starts at: a taken branch's extra cycle first.
inline Cycle Core::block_start(uint32_t addr) const {
    return addr == expect_next_ ? cycles_ : cycles_ + Cycle{taken_extra_} * cycle_length_;
}

// All of unhooked block `b` from cycle `now`, when its last boundary comes
// before the next look.
inline bool Core::charge_whole(const BlockInfo& b, Cycle now) {
    if (now + b.last_before_scaled >= check_at_) return false;
    cycles_ = now + b.total_scaled;
    stats_.instructions += b.n;
    taken_extra_ = b.last_taken_extra;
    expect_next_ = b.end;
    last_pc_ = b.second_last_addr; // at least two instructions
    insn_pc_ = b.last_addr;
    blk_ = nullptr; // no instruction of it has a hook
    return true;
}

void Core::enter_block(uint32_t addr, uint32_t size) {
    blk_ = nullptr;
    if (addr >= mspm0::FLASH_SIZE || size == 0) return;
    BlockInfo* b = block_at_[addr >> 1];
    if (b && b->size == size && b->count_reg >= 0 && !temp_active_) {
        // a delay loop: as the fast path, after skipping what it can
        if (charge_whole(*b, skip_delay_passes(*b, block_start(addr)))) return;
    }
    if (!b || b->size != size) b = block_info(addr, size);
    if (!b->any_unhooked) return;
    blk_ = b;
    charged_end_ = addr;
    if (!b->insns[0].hooked) step(addr, flash_timing_[addr >> 1], 0);
}

// The per-instruction clock at the boundary before the instruction at `addr`
// (index `k` of the running block, if any): the taken-branch cycle of the
// previous instruction, the slow path when an event is due, interrupts need a
// look or the instruction itself needs attention, then its cycles. Within a
// block, the unhooked instructions up to the next hooked one are charged with
// it; a board event or the time limit due at one of their boundaries bounds
// the block with a temporary hook there instead.
void Core::step(uint32_t addr, const InsnTiming& t, unsigned k) {
    if (addr != expect_next_) cycles_ += Cycle{taken_extra_} * cycle_length_;
    taken_extra_ = 0;
    const uint32_t before_last = last_pc_;
    last_pc_ = insn_pc_;
    insn_pc_ = addr;
    if (cycles_ >= check_at_ || t.flags) [[unlikely]] {
        bool proceed = false;
        guarded([&] { proceed = boundary(addr, t); });
        if (!proceed) {
            blk_ = nullptr;
            return;
        }
    }
    insn_start_ = cycles_;
    if (t.flags & INSN_WFI) [[unlikely]] {
        blk_ = nullptr; // nothing after it in this block runs before the hook is back
        cycles_ += Cycle{t.cycles} * cycle_length_;
        expect_next_ = addr + t.size;
        ++stats_.instructions;
        wait_in_hook(addr + t.size);
        return;
    }
    unsigned run_end = blk_ ? blk_->insns[k].run_end : k + 1;
    if (blk_) {
        const auto& in = blk_->insns;
        if (temp_active_) { // the temporary hook ends the run
            for (unsigned j = k + 1; j < run_end; ++j)
                if (in[j].addr == temp_addr_) run_end = j;
        }
        const auto at = [&](unsigned j) {
            return cycles_ + Cycle{in[j].before - in[k].before} * cycle_length_;
        };
        if (run_end > k + 1 && at(run_end - 1) >= check_at_) [[unlikely]] {
            unsigned j = k + 1;
            while (at(j) < check_at_)
                ++j;
            insn_pc_ = last_pc_;
            last_pc_ = before_last;
            restart_hooked_at(addr, j);
            return;
        }
        cycles_ += Cycle{in[run_end].before - in[k].before} * cycle_length_;
        stats_.instructions += run_end - k;
        const uint32_t last = in[run_end - 1].addr;
        if (run_end > k + 1) {
            last_pc_ = in[run_end - 2].addr;
            insn_pc_ = last;
        }
        const InsnTiming& lt = flash_timing_[last >> 1];
        taken_extra_ = lt.taken_extra;
        expect_next_ = last + lt.size;
        charged_end_ = expect_next_;
        return;
    }
    cycles_ += Cycle{t.cycles} * cycle_length_;
    taken_extra_ = t.taken_extra;
    expect_next_ = addr + t.size;
    ++stats_.instructions;
}

// WFI, with its cycles charged: Unicorn 2.0.1 would end uc_emu_start after it.
// When an interrupt wakes the core before the time limit, the core sleeps here
// instead and goes on at `next`, whose boundary takes the interrupt, just as
// the run loop would after a stop, without leaving the engine. Otherwise
// (the limit first, a debugger attached) the WFI runs and the run loop sleeps.
void Core::wait_in_hook(uint32_t next) {
    if (debug_ || cycles_ >= until_) return;
    if (!exceptions().wakes()) {
        asleep_ = true;
        if (!sleep_until_wake()) return;
    }
    irq_check_ = true;
    check_at_ = 0;
    set_reg(UC_ARM_REG_PC, next | 1u);
}

Core::BlockInfo* Core::block_info(uint32_t addr, uint32_t size) {
    auto b = std::make_unique<BlockInfo>();
    b->start = addr;
    b->size = size;
    uint32_t before = 0;
    for (uint32_t p = addr; p < addr + size; p += flash_timing_[p >> 1].size) {
        const bool h = hooked(p);
        b->any_unhooked |= !h;
        b->insns.push_back({p, before, h, 0});
        before += flash_timing_[p >> 1].cycles;
    }
    b->insns.push_back({addr + size, before, true, 0});
    for (size_t k = b->insns.size() - 1; k-- > 0;) {
        const size_t next = k + 1;
        b->insns[k].run_end =
            static_cast<uint16_t>(b->insns[next].hooked ? next : b->insns[next].run_end);
    }
    b->n = static_cast<uint32_t>(b->insns.size() - 1);
    b->all_unhooked = b->n > 0 && b->insns[0].run_end == b->n && !b->insns[0].hooked;
    if (b->n > 0) {
        const BlockInsn& last = b->insns[b->n - 1];
        b->total = before;
        b->last_before = last.before;
        b->last_addr = last.addr;
        b->second_last_addr = b->n > 1 ? b->insns[b->n - 2].addr : 0;
        b->last_taken_extra = flash_timing_[last.addr >> 1].taken_extra;
        b->end = last.addr + flash_timing_[last.addr >> 1].size;
    }
    if (options_.skip_delay_loops && b->all_unhooked) find_delay_loop(*b);
    b->fast = b->all_unhooked && b->n > 1 && b->count_reg < 0;
    b->total_scaled = Cycle{b->total} * cycle_length_;
    b->last_before_scaled = Cycle{b->last_before} * cycle_length_;
    BlockInfo* raw = b.get();
    blocks_.push_back(std::move(b));
    block_at_[addr >> 1] = raw;
    return raw;
}

// A block that is a whole delay loop: SUBS Rn, #imm (imm > 0), NOPs, then BHI
// or BNE back to the SUBS.
void Core::find_delay_loop(BlockInfo& b) const {
    const auto half = [&](uint32_t a) {
        uint16_t hw = 0;
        uc_mem_read(uc_, a, &hw, sizeof hw);
        return hw;
    };
    if (b.n < 2) return;
    const uint16_t subs = half(b.start);
    if ((subs & 0xF800u) != 0x3800u || (subs & 0xFFu) == 0) return;
    for (uint32_t k = 1; k + 1 < b.n; ++k) {
        const uint16_t hw = half(b.insns[k].addr);
        if (hw != 0xBF00u && hw != 0x46C0u) return; // NOP, MOV r8, r8
    }
    const uint16_t branch = half(b.last_addr);
    const unsigned cond = (branch >> 8) & 0xFu;
    const BranchTarget t = direct_branch(branch, b.last_addr);
    if ((branch & 0xF000u) != 0xD000u || t.target != b.start || (cond != 0x8u && cond != 0x1u))
        return;
    b.count_reg = UC_ARM_REG_R0 + static_cast<int>((subs >> 8) & 7u);
    b.count_step = subs & 0xFFu;
    b.count_hi = cond == 0x8u;
}

// At the start of a pass of delay loop `b` (at cycle `now`): the passes
// before its last one whose every boundary comes before the next look are
// charged here, and the count set to what they would leave. Returns the
// start of the pass that now runs.
Cycle Core::skip_delay_passes(const BlockInfo& b, Cycle now) {
    const uint32_t count = reg(b.count_reg);
    const uint32_t step = b.count_step;
    // passes in all: BHI loops while the count before a pass is above the
    // step, BNE until a pass leaves zero (only counted when that is in reach)
    uint64_t passes = 0;
    if (b.count_hi)
        passes = count <= step ? 1 : (uint64_t{count} + step - 1) / step;
    else if (count != 0 && count % step == 0)
        passes = count / step;
    if (passes < 2) return now;
    const Cycle per_pass = b.total_scaled + Cycle{b.last_taken_extra} * cycle_length_;
    if (now + b.last_before_scaled + per_pass >= check_at_) return now;
    const uint64_t fit = (check_at_ - 1 - now - b.last_before_scaled) / per_pass;
    const uint64_t skip = std::min(passes - 1, fit);
    set_reg(b.count_reg, count - static_cast<uint32_t>(skip * step));
    stats_.instructions += skip * b.n;
    stats_.skipped_passes += skip;
    return now + skip * per_pass;
}

// The board needs a look at the boundary of unhooked instruction `j` of the
// running block: hook it for now, drop the translations that lack the hook and
// run the instruction at `addr` again, whose boundary work is already done.
void Core::restart_hooked_at(uint32_t addr, unsigned j) {
    const uint32_t at = blk_->insns[j].addr;
    blk_ = nullptr;
    if (temp_active_) drop_temp_hook();
    uc_hook_add(uc_, &temp_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, at, at);
    temp_active_ = true;
    temp_addr_ = at;
    uc_ctl_remove_cache(uc_, at, at + 2);
    set_reg(UC_ARM_REG_PC, addr | 1u);
    expect_next_ = addr; // the taken-branch cycle is already counted
}

void Core::drop_temp_hook() {
    uc_hook_del(uc_, temp_hook_);
    uc_ctl_remove_cache(uc_, temp_addr_, temp_addr_ + 2);
    temp_active_ = false;
}

InsnTiming Core::timing_outside_flash(uint32_t addr) {
    if (addr >= EXC_RETURN_FETCH) return {0, 0, 2, INSN_EXC_RETURN};
    code_in_sram_ = true; // from now on SRAM is written through Unicorn, which invalidates
    uint16_t hw[2] = {0, 0};
    uc_mem_read(uc_, addr, hw, sizeof hw); // code in SRAM: decoded each time
    return decode_timing(hw[0], hw[1]);
}

// Returns false when the instruction at `addr` must not run now: the hook
// redirected the PC (exception entry or return) or asked the engine to stop.
bool Core::boundary(uint32_t addr, InsnTiming t) {
    if (t.flags & INSN_EXC_RETURN) {
        exception_return(addr);
        return false;
    }
    if (stop_requested_) { // a stop the engine has not honoured yet
        uc_emu_stop(uc_);
        return false;
    }
    if (sp_check_) sample_sp();
    if (sleep_on_exit_pending_) {
        // Returned to Thread mode with sleep-on-exit: sleep before the first
        // Thread instruction. Stopping in the hook that wrote the PC would be
        // lost (Unicorn 2.0.1), hence here. When an interrupt wakes the core
        // before the time limit, it sleeps right here and takes it below,
        // without leaving Unicorn.
        sleep_on_exit_pending_ = false;
        asleep_ = true;
        if (debug_ || !sleep_until_wake()) {
            request_stop();
            return false;
        }
    }
    if ((t.flags & INSN_SELF_LOOP) && exceptions().handler_mode()) {
        const unsigned e = exceptions().current();
        stop_with_fault(
            "endless-loop", addr,
            "endless loop at pc " + hex(addr) + " in the handler of " + describe(e) +
                (e == mspm0::exc::HARD_FAULT ? ", taken for " + hard_fault_reason_ : ""));
        return false;
    }
    if (cycles_ >= board_.next_event()) {
        board_.advance_to(cycles_);
        irq_check_ = true;
    }
    if (irq_check_ && take_pending_interrupt(addr)) {
        update_check_at();
        return false;
    }
    if (fault_) return false;
    if (cycles_ >= until_) {
        request_stop();
        return false;
    }
    // What this instruction changes is seen at the next boundary.
    if (t.flags & INSN_PRIMASK) irq_check_ = true;
    if (t.flags & INSN_SP_WRITE) sp_check_ = true;
    update_check_at();
    return true;
}

void Core::update_check_at() {
    if (irq_check_ || sp_check_ || sleep_on_exit_pending_ || stop_requested_ || fault_) {
        check_at_ = 0;
        return;
    }
    check_at_ = std::min(board_.next_event(), until_);
}

void Core::request_stop() {
    stop_requested_ = true;
    check_at_ = 0;
    uc_emu_stop(uc_);
}

void Core::sample_sp() {
    sp_check_ = false;
    lowest_sp_ = std::min(lowest_sp_, reg(UC_ARM_REG_SP));
}

void Core::sync_board() {
    if (board_.now() < insn_start_) board_.advance_to(insn_start_);
}

void Core::on_interrupt(uc_engine*, uint32_t intno, void* self) {
    Core& c = *static_cast<Core*>(self);
    switch (intno) {
    case unicorn_intno::EXCEPTION_EXIT:
        // Exception exit recognised by the translator itself (after a CPS or
        // MSR rebuilt its mode flags). The fetch at 0xFFFFFFFx follows and the
        // code hook performs the return.
        return;
    case unicorn_intno::SVC:
        c.guarded([&] { c.take_svc(); });
        return;
    case unicorn_intno::DATA_ABORT:
        c.hard_fault_cause_ = "unaligned access";
        break;
    case unicorn_intno::BKPT:
        c.hard_fault_cause_ = "breakpoint (BKPT)";
        break;
    default:
        c.hard_fault_cause_ = "CPU exception " + std::to_string(intno);
        break;
    }
    c.request_stop();
}

bool Core::on_invalid_insn(uc_engine*, void* self) {
    Core& c = *static_cast<Core*>(self);
    uint16_t hw = 0;
    uc_mem_read(c.uc_, c.insn_pc_, &hw, 2);
    if (hw == 0xBF20u) { // WFE: Unicorn 2.0.1 rejects it; the core treats it as a hint
        c.wfe_ = true;
        return true;
    }
    c.hard_fault_cause_ = "undefined instruction " + hex(hw, 4);
    return false;
}

bool Core::on_invalid_mem(uc_engine*, uc_mem_type type, uint64_t addr64, int size, int64_t,
                          void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    switch (type) {
    case UC_MEM_WRITE_PROT:
        c.hard_fault_cause_ = "write to read-only flash at " + hex(addr);
        return false;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        c.stop_with_fault("unmapped-access", c.insn_pc_,
                          "instruction fetch from unmapped address " + hex(addr) +
                              " (branch at pc " + hex(c.insn_pc_) + ")");
        return false;
    default: {
        const bool write = type == UC_MEM_WRITE_UNMAPPED;
        c.stop_with_fault("unmapped-access", c.insn_pc_,
                          std::string(write ? "write to" : "read of") + " unmapped address " +
                              hex(addr) + " (" + std::to_string(size) + " bytes) at pc " +
                              hex(c.insn_pc_));
        return false;
    }
    }
}

uint64_t Core::on_mmio_read(uc_engine*, uint64_t off, unsigned size, void* region) {
    auto& r = *static_cast<MmioRegion*>(region);
    Core& c = *r.core;
    uint32_t v = 0;
    c.guarded([&] {
        c.sync_board();
        v = c.board_.read(r.base + static_cast<uint32_t>(off), size);
    });
    if (c.observer_) c.observer_->bus_read(r.base + static_cast<uint32_t>(off), size, v);
    c.irq_check_ = true; // reads can clear interrupt status
    c.check_at_ = 0;
    return v;
}

void Core::on_mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* region) {
    auto& r = *static_cast<MmioRegion*>(region);
    Core& c = *r.core;
    c.guarded([&] {
        c.sync_board();
        c.board_.write(r.base + static_cast<uint32_t>(off), static_cast<uint32_t>(value), size);
        c.set_cycle_length(c.board_.cpu_cycle_length()); // the main clock may have changed
    });
    c.irq_check_ = true;
    c.check_at_ = 0;
}

} // namespace keldra::emulator
