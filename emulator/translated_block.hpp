// SPDX-License-Identifier: MIT
// A translated block as the block charging sees it: its instructions, where
// each run of unhooked ones ends, and the figures for charging it whole.
#pragma once

#include "clock.hpp"
#include "code_map.hpp"
#include "delay_loop.hpp"
#include "engine.hpp"

#include <cstdint>
#include <vector>

namespace keldra::emulator {

struct TranslatedBlock {
    // The block of `size` bytes at `addr` as `code` times and hooks it, its
    // figures at `clock`'s cycle length; with `find_delay_loop`, whether it
    // is a delay loop of `engine`'s code.
    TranslatedBlock(const CodeMap& code, const Engine& engine, const Clock& clock, uint32_t addr,
                    uint32_t size, bool find_delay_loop);
    // Its whole-block figures at `clock`'s cycle length.
    void scale_to(const Clock& clock) {
        cycles_scaled = clock.scaled(cycles);
        cycles_before_last_scaled = clock.scaled(cycles_before_last);
    }

    struct Insn {
        uint32_t addr;
        uint32_t cycles_before; // CPU cycles of the block's instructions before this one
        bool hooked;
        uint16_t run_end; // index of the next hooked instruction after this one, or insn_count
    };
    uint32_t start = 0, size = 0;
    std::vector<Insn> insns; // plus one past the end: its address and all the cycles
    uint32_t insn_count = 0;
    bool any_unhooked = false;
    bool all_unhooked = false; // charged in one go,
    bool fast = false;         // by the block hook's fast path unless it is a delay loop
    // Charging it whole: all its cycles, those before its last instruction,
    // both at the current cycle length, and what the clock is left at.
    uint32_t cycles = 0, cycles_before_last = 0;
    Cycle cycles_scaled = 0, cycles_before_last_scaled = 0;
    uint32_t last_insn = 0, insn_before_last = 0, fall_through = 0;
    uint8_t last_taken_extra = 0;
    DelayLoop delay_loop;
};

} // namespace keldra::emulator
