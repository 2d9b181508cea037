// SPDX-License-Identifier: MIT
// A translated block that is a whole delay loop, and its passes before the
// last one charged without running them.
#pragma once

#include "clock.hpp"
#include "engine.hpp"

#include <cstdint>
#include <span>

namespace keldra::emulator {

// SUBS Rn, #imm (imm > 0), NOPs, then BHI or BNE back to the SUBS.
struct DelayLoop {
    // The counting register, its step, and whether it loops while the count
    // stays above the step (BHI) or is not it (BNE).
    int counter_reg = -1;
    uint32_t counter_step = 0;
    bool loops_while_above_step = false;

    bool found() const { return counter_reg >= 0; }

    // The delay loop that the block at `start` is, from the first halfword of
    // each of its instructions; one not found() when the block is none.
    static DelayLoop find(std::span<const uint16_t> first_halfwords, uint32_t start);
    // The passes in all from `count` before a pass; 0 when not worked out.
    uint64_t passes(uint32_t count) const;
    // At the start of a pass (at cycle `now`): the passes before the last one
    // whose every boundary comes before the clock's next look are charged
    // here, and the count set to what they would leave. A pass takes
    // `before_branch` up to its branch and `per_pass` in all, the branch
    // taken, in `insns` instructions. Returns the start of the pass that now runs.
    Cycle skip_passes(Engine& engine, Clock& clock, Cycle now, Cycle before_branch, Cycle per_pass,
                      uint32_t insns) const;
};

} // namespace keldra::emulator
