// Blocks of tight loops: described once, charged whole or run by run, delay
// loops skipped to their last pass.
#include "block_charging.hpp"

#include <algorithm>

namespace keldra::emulator {

BlockCharging::BlockCharging(Engine& engine, Clock& clock, const CodeMap& code,
                             bool skip_delay_loops, void* on_code, void* hook_user)
    : engine_(engine), clock_(clock), code_(code), skip_delay_loops_(skip_delay_loops),
      on_code_(on_code), hook_user_(hook_user), block_at_(mspm0::FLASH_SIZE / 2, nullptr) {}

bool BlockCharging::enter(uint32_t addr, uint32_t size) {
    running_ = nullptr;
    if (addr >= mspm0::FLASH_SIZE || size == 0) return false;
    Block* b = block_at_[addr >> 1];
    if (b && b->size == size && b->counter_reg >= 0 && !temp_hook_.active) {
        // a delay loop: as the fast path, after skipping what it can
        if (charge_whole(clock_, *b, skip_delay_passes(*b, clock_.start_of(addr)))) return false;
    }
    if (!b || b->size != size) b = describe(addr, size);
    if (!b->any_unhooked) return false;
    running_ = b;
    charged_end_ = addr;
    return !b->insns[0].hooked;
}

unsigned BlockCharging::index_in_running(uint32_t addr) {
    unsigned index = 0;
    while (index + 1 < running_->insns.size() && running_->insns[index].addr < addr)
        ++index;
    if (index == running_->insn_count || running_->insns[index].addr != addr) running_ = nullptr;
    return index;
}

void BlockCharging::charge_run(uint32_t addr, unsigned index, uint32_t pc_before_previous) {
    const auto& insns = running_->insns;
    unsigned run_end = insns[index].run_end;
    if (temp_hook_.active) { // the temporary hook ends the run
        for (unsigned j = index + 1; j < run_end; ++j)
            if (insns[j].addr == temp_hook_.addr) run_end = j;
    }
    const Cycle start = clock_.cycles;
    const auto boundary = [&](unsigned j) {
        return start + clock_.scaled(insns[j].cycles_before - insns[index].cycles_before);
    };
    const unsigned last = run_end - 1;
    if (last > index && boundary(last) >= clock_.check_at) [[unlikely]] {
        unsigned due = index + 1;
        while (boundary(due) < clock_.check_at)
            ++due;
        // The instruction at `addr` runs again, from its boundary.
        clock_.insn_pc = clock_.previous_pc;
        clock_.previous_pc = pc_before_previous;
        restart_hooked_at(addr, due);
        return;
    }
    clock_.cycles = boundary(run_end);
    clock_.instructions += run_end - index;
    const uint32_t last_addr = insns[last].addr;
    if (last > index) {
        clock_.previous_pc = insns[last - 1].addr;
        clock_.insn_pc = last_addr;
    }
    const InsnTiming& timing = code_.in_flash(last_addr);
    clock_.taken_extra = timing.taken_extra;
    clock_.expect_next = last_addr + timing.size;
    charged_end_ = clock_.expect_next;
}

BlockCharging::Block* BlockCharging::describe(uint32_t addr, uint32_t size) {
    auto b = std::make_unique<Block>();
    b->start = addr;
    b->size = size;
    uint32_t cycles = 0;
    for (uint32_t p = addr; p < addr + size; p += code_.in_flash(p).size) {
        const bool hooked = code_.hooked(p);
        b->any_unhooked |= !hooked;
        b->insns.push_back({p, cycles, hooked, 0});
        cycles += code_.in_flash(p).cycles;
    }
    b->insns.push_back({addr + size, cycles, true, 0});
    for (size_t k = b->insns.size() - 1; k-- > 0;) {
        const Block::Insn& next = b->insns[k + 1];
        b->insns[k].run_end = static_cast<uint16_t>(next.hooked ? k + 1 : next.run_end);
    }
    const auto count = static_cast<uint32_t>(b->insns.size() - 1);
    b->insn_count = count;
    b->all_unhooked = count > 0 && b->insns[0].run_end == count && !b->insns[0].hooked;
    if (count > 0) {
        const Block::Insn& last = b->insns[count - 1];
        b->cycles = cycles;
        b->cycles_before_last = last.cycles_before;
        b->last_insn = last.addr;
        b->insn_before_last = count > 1 ? b->insns[count - 2].addr : 0;
        b->last_taken_extra = code_.in_flash(last.addr).taken_extra;
        b->fall_through = last.addr + code_.in_flash(last.addr).size;
    }
    if (skip_delay_loops_ && b->all_unhooked) find_delay_loop(*b);
    b->fast = b->all_unhooked && count > 1 && b->counter_reg < 0;
    b->cycles_scaled = clock_.scaled(b->cycles);
    b->cycles_before_last_scaled = clock_.scaled(b->cycles_before_last);
    Block* raw = b.get();
    blocks_.push_back(std::move(b));
    block_at_[addr >> 1] = raw;
    return raw;
}

void BlockCharging::set_cycle_length(uint32_t length) {
    if (length == clock_.cycle_length) return;
    clock_.cycle_length = length;
    for (const auto& b : blocks_) {
        b->cycles_scaled = clock_.scaled(b->cycles);
        b->cycles_before_last_scaled = clock_.scaled(b->cycles_before_last);
    }
}

// A block that is a whole delay loop: SUBS Rn, #imm (imm > 0), NOPs, then BHI
// or BNE back to the SUBS.
void BlockCharging::find_delay_loop(Block& b) const {
    if (b.insn_count < 2) return;
    const uint16_t subs = engine_.read_half(b.start);
    if ((subs & 0xF800u) != 0x3800u || (subs & 0xFFu) == 0) return;
    for (uint32_t k = 1; k + 1 < b.insn_count; ++k) {
        const uint16_t hw = engine_.read_half(b.insns[k].addr);
        if (hw != 0xBF00u && hw != 0x46C0u) return; // NOP, MOV r8, r8
    }
    const uint16_t branch = engine_.read_half(b.last_insn);
    const unsigned cond = (branch >> 8) & 0xFu;
    const BranchTarget t = direct_branch(branch, b.last_insn);
    if ((branch & 0xF000u) != 0xD000u || t.target != b.start || (cond != 0x8u && cond != 0x1u))
        return;
    b.counter_reg = UC_ARM_REG_R0 + static_cast<int>((subs >> 8) & 7u);
    b.counter_step = subs & 0xFFu;
    b.loops_while_above_step = cond == 0x8u;
}

// At the start of a pass of delay loop `b` (at cycle `now`): the passes
// before its last one whose every boundary comes before the next look are
// charged here, and the count set to what they would leave. Returns the
// start of the pass that now runs.
Cycle BlockCharging::skip_delay_passes(const Block& b, Cycle now) {
    const uint32_t count = engine_.reg(b.counter_reg);
    const uint32_t step = b.counter_step;
    // passes in all: BHI loops while the count before a pass is above the
    // step, BNE until a pass leaves zero (only counted when that is in reach)
    uint64_t passes = 0;
    if (b.loops_while_above_step)
        passes = count <= step ? 1 : (uint64_t{count} + step - 1) / step;
    else if (count != 0 && count % step == 0)
        passes = count / step;
    if (passes < 2) return now;
    const Cycle per_pass = b.cycles_scaled + clock_.scaled(b.last_taken_extra);
    if (now + b.cycles_before_last_scaled + per_pass >= clock_.check_at) return now;
    const uint64_t fit = (clock_.check_at - 1 - now - b.cycles_before_last_scaled) / per_pass;
    const uint64_t skip = std::min(passes - 1, fit);
    engine_.set_reg(b.counter_reg, count - static_cast<uint32_t>(skip * step));
    clock_.instructions += skip * b.insn_count;
    clock_.skipped_passes += skip;
    return now + skip * per_pass;
}

// The board needs a look at the boundary of unhooked instruction `index` of
// the running block: hook it for now, drop the translations that lack the
// hook and run the instruction at `addr` again, whose boundary work is done.
void BlockCharging::restart_hooked_at(uint32_t addr, unsigned index) {
    const uint32_t at = running_->insns[index].addr;
    running_ = nullptr;
    drop_temp_hook_if_any();
    uc_hook_add(engine_, &temp_hook_.hook, UC_HOOK_CODE, on_code_, hook_user_, at, at);
    temp_hook_.active = true;
    temp_hook_.addr = at;
    engine_.forget_translations(at, at + 2);
    engine_.set_reg(UC_ARM_REG_PC, addr | 1u);
    clock_.expect_next = addr; // the taken-branch cycle is already counted
}

void BlockCharging::drop_temp_hook() {
    engine_.remove_hook(temp_hook_.hook);
    engine_.forget_translations(temp_hook_.addr, temp_hook_.addr + 2);
    temp_hook_.active = false;
}

} // namespace keldra::emulator
