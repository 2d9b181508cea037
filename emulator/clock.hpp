// SPDX-License-Identifier: MIT
// Where the core is in time and in the instruction stream: what the
// per-instruction hook, the block charging and the exception engine move on.
#pragma once

#include "board.hpp"

#include <cstdint>

namespace keldra::emulator {

using board::Cycle;

struct Clock {
    Cycle cycles = 0;          // reference cycles (24 MHz) since reset
    Cycle insn_start = 0;      // when the instruction at the current boundary began
    Cycle check_at = 0;        // the hooks' fast paths run while cycles < check_at
    Cycle until = 0;           // the current run's time limit
    uint32_t cycle_length = 1; // reference cycles per CPU cycle
    uint32_t expect_next = 0;  // where the last instruction charged falls through to
    uint8_t taken_extra = 0;   // its extra cycles when the next PC is not expect_next
    uint32_t insn_pc = 0;      // the instruction at the current boundary
    uint32_t previous_pc = 0;  // the one before it

    // Counted here rather than in the run's statistics, next to what the
    // hot paths touch anyway.
    uint64_t instructions = 0;
    uint64_t skipped_passes = 0; // delay-loop passes charged without running them
    Cycle asleep_cycles = 0;

    Cycle scaled(uint32_t cpu_cycles) const { return Cycle{cpu_cycles} * cycle_length; }
    // The cycle an instruction or block at `addr` starts at: the extra cycle
    // of a taken branch first.
    Cycle start_of(uint32_t addr) const {
        return addr == expect_next ? cycles : cycles + scaled(taken_extra);
    }
    // After an instruction of `timing_cycles` at `addr`: where it falls
    // through to and what a taken branch adds.
    void charge(uint32_t addr, uint8_t timing_cycles, uint8_t size, uint8_t extra) {
        cycles += scaled(timing_cycles);
        taken_extra = extra;
        expect_next = addr + size;
        ++instructions;
    }
};

} // namespace keldra::emulator
