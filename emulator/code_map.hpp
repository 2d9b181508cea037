// SPDX-License-Identifier: MIT
// The image's code as the clock sees it: every halfword of flash decoded once
// into its timing, and the few tight loops that run without a code hook and
// are charged per block instead.
#pragma once

#include "cycle_model.hpp"
#include "engine.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace keldra::emulator {

class CodeMap {
  public:
    // Decodes `flash`; with `find_loops`, also looks for tight loops in its
    // first `code_end` bytes.
    void decode(const std::vector<uint8_t>& flash, size_t code_end, bool find_loops);
    // Decodes again what a write of `len` bytes at `addr` may have changed.
    void redecode(const Engine& engine, uint32_t addr, uint32_t len);
    // No loops any more: every instruction has a code hook.
    void forget_loops();

    const InsnTiming& in_flash(uint32_t addr) const { return flash_timing_[addr >> 1]; }
    // Code outside flash (SRAM, or an EXC_RETURN fetch), decoded each time.
    static InsnTiming outside_flash(Engine& engine, uint32_t addr);
    // Whether the instruction at `addr` has a code hook (false inside a loop).
    bool hooked(uint32_t addr) const { return addr >= mspm0::FLASH_SIZE || !in_loop_[addr >> 1]; }
    bool maps_loops() const { return !in_loop_.empty(); } // charging per block

    struct Loop {
        uint32_t start, end; // [start, end)
        // from where a translated block can run into it: the block hook is
        // needed only for blocks that start there
        uint32_t entry;
    };
    const std::vector<Loop>& loops() const { return loops_; }

  private:
    void find_loops(const std::vector<uint8_t>& flash, size_t code_end);

    std::vector<InsnTiming> flash_timing_; // per halfword of flash
    std::vector<bool> in_loop_;            // per halfword of flash, when there are loops
    std::vector<Loop> loops_;              // by address
};

} // namespace keldra::emulator
