// SPDX-License-Identifier: MIT
// Decoding the image's code: timing per halfword, and the tight loops.
#include "code_map.hpp"

#include <algorithm>

namespace keldra::emulator {

void CodeMap::decode(const std::vector<uint8_t>& flash, size_t code_end, bool find_loops) {
    // Flash never changes while running, so every halfword is decoded once.
    flash_timing_.resize(flash.size() / 2);
    for (size_t i = 0; i < flash_timing_.size(); ++i) {
        const auto half = [&](size_t k) -> uint16_t {
            return k < flash_timing_.size() ? uint16_t(flash[2 * k] | flash[2 * k + 1] << 8) : 0;
        };
        flash_timing_[i] = decode_timing(half(i), half(i + 1));
    }
    if (find_loops) this->find_loops(flash, code_end);
}

void CodeMap::redecode(const Engine& engine, uint32_t addr, uint32_t len) {
    if (addr >= mspm0::FLASH_SIZE) return;
    const uint32_t end = std::min<uint32_t>(addr + len, mspm0::FLASH_SIZE);
    const auto half = [&](uint32_t k) -> uint16_t {
        return 2 * k < mspm0::FLASH_SIZE ? engine.read_half(2 * k) : 0;
    };
    // A halfword's timing depends on the next one too, hence the one before.
    for (uint32_t k = (addr / 2 == 0 ? 0 : addr / 2 - 1); k < (end + 1) / 2; ++k)
        flash_timing_[k] = decode_timing(half(k), half(k + 1));
}

void CodeMap::forget_loops() {
    in_loop_.clear();
    loops_.clear();
}

InsnTiming CodeMap::outside_flash(Engine& engine, uint32_t addr) {
    if (addr >= EXC_RETURN_FETCH) return {0, 0, 2, INSN_EXC_RETURN};
    engine.code_runs_from_sram(); // from now on SRAM is written through Unicorn, which invalidates
    uint16_t hw[2] = {0, 0};
    uc_mem_read(engine, addr, hw, sizeof hw);
    return decode_timing(hw[0], hw[1]);
}

// Tight loops whose every instruction is bulk-chargeable (and is not right
// after one that is not): the block hook alone charges them. A loop is a
// backward B or B<cond> whose target lies in the same run of such halfwords.
void CodeMap::find_loops(const std::vector<uint8_t>& flash, size_t code_end) {
    constexpr size_t MAX_LOOPS = 4;
    const size_t halves = code_end / 2;
    const auto half = [&](size_t k) -> uint16_t {
        return k < flash.size() / 2 ? uint16_t(flash[2 * k] | flash[2 * k + 1] << 8) : 0;
    };
    std::vector<bool> plain(halves);
    for (size_t i = 0; i < halves; ++i)
        plain[i] = bulk_chargeable(half(i), half(i + 1), static_cast<uint32_t>(2 * i));
    std::vector<bool> quiet = plain; // and its boundary needs no look either
    for (size_t i = 0; i < halves; ++i) {
        const size_t next = i + flash_timing_[i].size / 2;
        if (!plain[i] && next < halves) quiet[next] = false;
    }
    in_loop_.assign(flash_timing_.size(), false);
    for (size_t i = 0; i < halves && loops_.size() < MAX_LOOPS; ++i) {
        const auto addr = static_cast<uint32_t>(2 * i);
        const BranchTarget b = direct_branch(half(i), addr);
        if (!quiet[i] || !b.is_branch || b.target > addr || (b.target & 1u)) continue;
        bool all_quiet = true;
        for (size_t k = b.target / 2; k <= i && all_quiet; ++k)
            all_quiet = quiet[k] && !in_loop_[k];
        if (!all_quiet) continue;
        loops_.push_back({b.target, addr + 2, 0});
        for (size_t k = b.target / 2; k <= i; ++k)
            in_loop_[k] = true;
    }
    std::sort(loops_.begin(), loops_.end(),
              [](const Loop& a, const Loop& b) { return a.start < b.start; });
    // A translated block ends at a branch, so one that reaches a loop starts
    // after the last halfword before it that could be one: a branch, BX or
    // BLX, POP {..., pc}, or either half of a BL (its second half may read as
    // a B<cond>). Stopping later than need be only costs block hooks.
    for (Loop& loop : loops_) {
        uint32_t entry = loop.start;
        for (; entry >= 2; entry -= 2) {
            const uint32_t a = entry - 2;
            const uint16_t hw = half(a / 2);
            const bool bl = (hw & 0xF800u) == 0xF000u && (half(a / 2 + 1) & 0xD000u) == 0xD000u;
            if (bl || direct_branch(hw, a).is_branch || (hw & 0xFF00u) == 0x4700u ||
                (hw & 0xFF00u) == 0xBD00u)
                break;
        }
        loop.entry = entry;
    }
}

} // namespace keldra::emulator
