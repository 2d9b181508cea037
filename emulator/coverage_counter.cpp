// SPDX-License-Identifier: MIT
// Counting the instructions of each block as it runs.
#include "coverage_counter.hpp"

#include "cycle_model.hpp"

namespace keldra::emulator {
namespace {

bool wide(uint16_t hw1) { return (hw1 >> 11) >= 0x1Du; } // a 32-bit Thumb encoding

// B<cond> (T1); cond 0xE is UDF and 0xF SVC.
bool conditional_branch(uint16_t hw) {
    return (hw & 0xF000u) == 0xD000u && (hw & 0x0E00u) != 0x0E00u;
}

} // namespace

void ExecutionCounts::add(const ExecutionCounts& other) {
    for (const auto& [addr, n] : other.executed)
        executed[addr] += n;
    for (const auto& [addr, b] : other.branches) {
        branches[addr].taken += b.taken;
        branches[addr].not_taken += b.not_taken;
    }
}

CoverageCounter::CoverageCounter(Engine& engine, const uint64_t& retired)
    : engine_(engine), retired_(retired), block_at_(mspm0::FLASH_SIZE / 2, nullptr),
      hook_(engine_.add_block_hook(reinterpret_cast<void*>(on_block), this, 1, 0)) {}

CoverageCounter::Block* CoverageCounter::describe(uint32_t addr, uint32_t size) {
    auto b = std::make_unique<Block>();
    b->start = addr;
    b->size = size;
    uint32_t last = addr;
    for (uint32_t a = addr; a < addr + size;) {
        const uint16_t hw = engine_.read_half(a);
        b->insns.push_back(a);
        last = a;
        a += wide(hw) ? 4 : 2;
    }
    if (!b->insns.empty() && conditional_branch(engine_.read_half(last))) {
        b->ends_in_branch = true;
        b->fall_through = last + 2;
    }
    Block* raw = b.get();
    if (addr < mspm0::FLASH_SIZE) {
        blocks_.push_back(std::move(b));
        block_at_[addr >> 1] = raw;
    } else {
        // Outside flash (an exception return's fetch, code in SRAM): never
        // reported, so one block at a time.
        outside_ = std::move(b);
    }
    return raw;
}

void CoverageCounter::settle_unusual(Block& b, uint64_t ran, uint32_t next) {
    const uint64_t n = b.insns.size();
    if (n == 0 || ran == 0) return;
    // More than one pass: a delay loop's skipped passes, each of which went
    // round again.
    const uint64_t passes = ran / n, rest = ran % n;
    b.entries += passes;
    if (b.ends_in_branch && passes > 0) {
        if (rest != 0) {
            b.taken += passes;
        } else {
            b.taken += passes - 1;
            if (next != UNKNOWN) ++(next == b.fall_through ? b.not_taken : b.taken);
        }
    }
    for (uint64_t i = 0; i < rest; ++i)
        ++partial_[b.insns[i]];
}

void CoverageCounter::clock_jumps() {
    if (last_) settle_unusual(*last_, retired_ - mark_, UNKNOWN);
    last_ = nullptr;
}

ExecutionCounts CoverageCounter::counts() const {
    ExecutionCounts out;
    const auto add_block = [&](const Block& b, uint64_t times) {
        if (times == 0) return;
        for (const uint32_t a : b.insns)
            out.executed[a] += times;
    };
    for (const auto& b : blocks_) {
        add_block(*b, b->entries);
        if (b->ends_in_branch && b->taken + b->not_taken > 0)
            out.branches[b->insns.back()] = {b->taken, b->not_taken};
    }
    for (const auto& [addr, n] : partial_)
        out.executed[addr] += n;
    if (last_ && !last_->insns.empty()) { // the block running now
        const uint64_t ran = retired_ - mark_, n = last_->insns.size();
        add_block(*last_, ran / n);
        for (uint64_t i = 0; i < ran % n; ++i)
            ++out.executed[last_->insns[i]];
    }
    return out;
}

} // namespace keldra::emulator
