// SPDX-License-Identifier: MIT
// Delay loops: recognised by their instructions, skipped to their last pass.
#include "delay_loop.hpp"

#include "cycle_model.hpp"

#include <algorithm>

namespace keldra::emulator {

DelayLoop DelayLoop::find(std::span<const uint16_t> first_halfwords, uint32_t start) {
    const size_t count = first_halfwords.size();
    if (count < 2) return {};
    const uint16_t subs = first_halfwords[0];
    if ((subs & 0xF800u) != 0x3800u || (subs & 0xFFu) == 0) return {};
    for (size_t k = 1; k + 1 < count; ++k) {
        const uint16_t hw = first_halfwords[k];
        if (hw != 0xBF00u && hw != 0x46C0u) return {}; // NOP, MOV r8, r8
    }
    // all before it 16-bit, as a SUBS and NOPs are
    const auto branch_addr = static_cast<uint32_t>(start + 2 * (count - 1));
    const uint16_t branch = first_halfwords[count - 1];
    const unsigned cond = (branch >> 8) & 0xFu;
    const BranchTarget t = direct_branch(branch, branch_addr);
    if ((branch & 0xF000u) != 0xD000u || t.target != start || (cond != 0x8u && cond != 0x1u))
        return {};
    return {UC_ARM_REG_R0 + static_cast<int>((subs >> 8) & 7u), subs & 0xFFu, cond == 0x8u};
}

uint64_t DelayLoop::passes(uint32_t count) const {
    // BHI loops while the count before a pass is above the step, BNE until a
    // pass leaves zero (only counted when that is in reach)
    const uint32_t step = counter_step;
    if (loops_while_above_step) return count <= step ? 1 : (uint64_t{count} + step - 1) / step;
    return count != 0 && count % step == 0 ? count / step : 0;
}

Cycle DelayLoop::skip_passes(Engine& engine, Clock& clock, Cycle now, Cycle before_branch,
                             Cycle per_pass, uint32_t insns) const {
    const uint32_t count = engine.reg(counter_reg);
    const uint64_t all = passes(count);
    if (all < 2) return now;
    if (now + before_branch + per_pass >= clock.check_at()) return now;
    const uint64_t fit = (clock.check_at() - 1 - now - before_branch) / per_pass;
    const uint64_t skip = std::min(all - 1, fit);
    engine.set_reg(counter_reg, count - static_cast<uint32_t>(skip * counter_step));
    clock.skip_passes(skip, insns);
    return now + skip * per_pass;
}

} // namespace keldra::emulator
