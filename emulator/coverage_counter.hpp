// SPDX-License-Identifier: MIT
// Counting what the core executes, for a coverage report: a block hook over
// all of memory, present only when coverage is asked for. Each block's
// instructions are worked out from the clock's count of instructions run
// between one block start and the next, so a block cut short (an exception
// taken inside it, a stop) counts only what ran, and a delay loop's skipped
// passes count as passes. It must be the first block hook: the clock's own
// charges a block at its start.
#pragma once

#include "coverage_counts.hpp"
#include "engine.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace keldra::emulator {

class CoverageCounter {
  public:
    // `retired` is the clock's count of instructions run.
    CoverageCounter(Engine& engine, const uint64_t& retired);
    CoverageCounter(const CoverageCounter&) = delete;
    CoverageCounter& operator=(const CoverageCounter&) = delete;

    // The clock is about to be set to another moment (a restored state): what
    // ran since the last block start is counted now.
    void clock_jumps();
    // Everything so far, the block running now up to the clock's count.
    ExecutionCounts counts() const;

  private:
    struct Block {
        uint32_t start = 0, size = 0;
        std::vector<uint32_t> insns; // addresses
        uint64_t entries = 0;        // times run to its end
        bool ends_in_branch = false; // a conditional branch, last
        uint32_t fall_through = 0;
        uint64_t taken = 0, not_taken = 0;
    };
    static void on_block(uc_engine*, uint64_t addr, uint32_t size, void* self) {
        static_cast<CoverageCounter*>(self)->enter(static_cast<uint32_t>(addr), size);
    }
    void enter(uint32_t addr, uint32_t size) {
        const uint64_t now = retired_;
        if (last_) settle(*last_, now - mark_, addr);
        mark_ = now;
        Block* b = addr < mspm0::FLASH_SIZE ? block_at_[addr >> 1] : nullptr;
        last_ = b && b->size == size ? b : describe(addr, size);
    }
    // `ran` instructions of `b` since it started, `next` the block after it.
    static constexpr uint32_t UNKNOWN = 0xFFFFFFFFu; // no block after it yet
    void settle(Block& b, uint64_t ran, uint32_t next) {
        if (ran == b.insns.size() && ran != 0) [[likely]] {
            ++b.entries;
            if (b.ends_in_branch) ++(next == b.fall_through ? b.not_taken : b.taken);
            return;
        }
        settle_unusual(b, ran, next);
    }
    void settle_unusual(Block& b, uint64_t ran, uint32_t next);
    Block* describe(uint32_t addr, uint32_t size);

    Engine& engine_;
    const uint64_t& retired_;
    uint64_t mark_ = 0;
    Block* last_ = nullptr;
    std::vector<Block*> block_at_; // per halfword of flash
    std::vector<std::unique_ptr<Block>> blocks_;
    std::unique_ptr<Block> outside_;
    std::map<uint32_t, uint64_t> partial_; // instructions run in blocks cut short
    uc_hook hook_ = 0;
};

} // namespace keldra::emulator
