// SPDX-License-Identifier: MIT
// Blocks of tight loops: described once, charged whole or run by run, delay
// loops skipped to their last pass.
#include "block_charging.hpp"

namespace keldra::emulator {

BlockCharging::BlockCharging(Engine& engine, Clock& clock, const CodeMap& code,
                             bool skip_delay_loops, void* on_code, void* hook_user)
    : engine_(engine), clock_(clock), code_(code), skip_delay_loops_(skip_delay_loops),
      block_at_(mspm0::FLASH_SIZE / 2, nullptr), bounding_hook_(engine, on_code, hook_user) {}

bool BlockCharging::enter(uint32_t addr, uint32_t size) {
    running_ = nullptr;
    if (addr >= mspm0::FLASH_SIZE || size == 0) return false;
    TranslatedBlock* b = block_at_[addr >> 1];
    if (b && b->size == size && b->delay_loop.found() && !bounding_hook_.active()) {
        // a delay loop: as the fast path, after skipping what it can
        const Cycle start = b->delay_loop.skip_passes(
            engine_, clock_, clock_.start_of(addr), b->cycles_before_last_scaled,
            b->cycles_scaled + clock_.scaled(b->last_taken_extra), b->insn_count);
        if (charge_whole(clock_, *b, start)) return false;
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
    if (bounding_hook_.active()) { // the temporary hook ends the run
        for (unsigned j = index + 1; j < run_end; ++j)
            if (insns[j].addr == bounding_hook_.addr()) run_end = j;
    }
    const Cycle start = clock_.cycles();
    const auto boundary = [&](unsigned j) {
        return start + clock_.scaled(insns[j].cycles_before - insns[index].cycles_before);
    };
    const unsigned last = run_end - 1;
    if (last > index && boundary(last) >= clock_.check_at()) [[unlikely]] {
        unsigned due = index + 1;
        while (boundary(due) < clock_.check_at())
            ++due;
        // The instruction at `addr` runs again, from its boundary.
        clock_.step_back(pc_before_previous);
        restart_hooked_at(addr, due);
        return;
    }
    const uint32_t last_addr = insns[last].addr;
    const InsnTiming& timing = code_.in_flash(last_addr);
    clock_.charge_run(boundary(run_end), run_end - index, last_addr + timing.size,
                      timing.taken_extra);
    if (last > index) clock_.ran_to(insns[last - 1].addr, last_addr);
    charged_end_ = clock_.expect_next();
}

TranslatedBlock* BlockCharging::describe(uint32_t addr, uint32_t size) {
    auto& b = blocks_.emplace_back(
        std::make_unique<TranslatedBlock>(code_, engine_, clock_, addr, size, skip_delay_loops_));
    block_at_[addr >> 1] = b.get();
    return b.get();
}

void BlockCharging::set_cycle_length(uint32_t length) {
    if (length == clock_.cycle_length()) return;
    clock_.set_cycle_length(length);
    for (const auto& b : blocks_)
        b->scale_to(clock_);
}

// The board needs a look at the boundary of unhooked instruction `index` of
// the running block: hook it for now, drop the translations that lack the
// hook and run the instruction at `addr` again, whose boundary work is done.
void BlockCharging::restart_hooked_at(uint32_t addr, unsigned index) {
    const uint32_t at = running_->insns[index].addr;
    running_ = nullptr;
    bounding_hook_.add(at);
    engine_.set_reg(UC_ARM_REG_PC, addr | 1u);
    clock_.expect(addr); // the taken-branch cycle is already counted
}

} // namespace keldra::emulator
