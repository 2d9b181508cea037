// SPDX-License-Identifier: MIT
// Charging the cycle model per translated block, for the instructions of tight
// loops that have no code hook: the blocks seen there, the one running now,
// and the temporary code hook that bounds a block by a board event.
#pragma once

#include "bounding_hook.hpp"
#include "clock.hpp"
#include "code_map.hpp"
#include "engine.hpp"
#include "translated_block.hpp"

#include <memory>
#include <vector>

namespace keldra::emulator {

class BlockCharging {
  public:
    // `on_code` and `hook_user` make the temporary code hook.
    BlockCharging(Engine& engine, Clock& clock, const CodeMap& code, bool skip_delay_loops,
                  void* on_code, void* hook_user);

    // The block hook's fast path: all of a known block at `addr` charged at
    // once, when none of its boundaries is due for a look. `clock` is the
    // clock this charges anyway, passed in to save the hottest path a load.
    bool charge_fast(Clock& clock, uint32_t addr, uint32_t size) {
        TranslatedBlock* b = addr < mspm0::FLASH_SIZE ? block_at_[addr >> 1] : nullptr;
        return b && b->size == size && b->fast && !bounding_hook_.active() &&
               charge_whole(clock, *b, clock.start_of(addr));
    }
    // Any other block start. True when the block's first instruction has no
    // code hook and is to be stepped now.
    bool enter(uint32_t addr, uint32_t size);
    // A block seen before with a code hook on every instruction: no loop's.
    bool hooked_throughout(uint32_t addr, uint32_t size) {
        const TranslatedBlock* b = addr < mspm0::FLASH_SIZE ? block_at_[addr >> 1] : nullptr;
        if (!b || b->size != size || b->any_unhooked) return false;
        running_ = nullptr;
        return true;
    }

    bool running() const { return running_ != nullptr; }
    void stop_running() { running_ = nullptr; }
    // For a code hook inside the running block: whether `addr` is charged already.
    bool charged(uint32_t addr) const { return addr >= running_->start && addr < charged_end_; }
    // The index of `addr` in the running block; a block that does not hold it
    // (one the block hook did not see came after it) stops running.
    unsigned index_in_running(uint32_t addr);
    // The instruction at `addr`, index `index` of the running block, and the
    // unhooked ones after it up to the next hooked one, whose boundary the
    // clock is at (the instruction before the previous one was
    // `pc_before_previous`). When a board event or the time limit falls due
    // inside that run, the clock goes back a boundary and the instruction runs
    // again with a temporary hook where the look is due.
    void charge_run(uint32_t addr, unsigned index, uint32_t pc_before_previous);

    // At a code hook: the temporary hook is gone once it fires; true when it was it.
    bool temp_hook_fired(uint32_t addr) { return bounding_hook_.fired(addr); }
    bool temp_hook_active() const { return bounding_hook_.active(); }
    void drop_temp_hook_if_any() { bounding_hook_.drop_if_any(); }
    // The clock's cycle length, and the blocks' figures scaled by it.
    void set_cycle_length(uint32_t length);

  private:
    TranslatedBlock* describe(uint32_t addr, uint32_t size);
    // All of unhooked block `b` from cycle `now`, when its last boundary comes
    // before the next look.
    bool charge_whole(Clock& clock, const TranslatedBlock& b, Cycle now) {
        if (now + b.cycles_before_last_scaled >= clock.check_at()) return false;
        clock.charge_run(now + b.cycles_scaled, b.insn_count, b.fall_through, b.last_taken_extra);
        clock.ran_to(b.insn_before_last, b.last_insn); // at least two instructions
        running_ = nullptr;                            // no instruction of it has a hook
        return true;
    }
    void restart_hooked_at(uint32_t addr, unsigned index);

    Engine& engine_;
    Clock& clock_;
    const CodeMap& code_;
    const bool skip_delay_loops_;

    std::vector<TranslatedBlock*> block_at_; // per halfword of flash, the block starting there
    std::vector<std::unique_ptr<TranslatedBlock>> blocks_;
    const TranslatedBlock* running_ = nullptr;
    uint32_t charged_end_ = 0; // instructions of the running block below this are charged
    BoundingHook bounding_hook_;
};

} // namespace keldra::emulator
