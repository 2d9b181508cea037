// SPDX-License-Identifier: MIT
// Between two instructions: the clock's hooks (per instruction, and per block
// for tight loops, past the block hook's fast path), the taken-branch cycle, and the slow path's
// work when something is due: exception returns, stop requests, the stack
// pointer's sample, sleep-on-exit, board events, interrupts, the time limit,
// and a WFI that sleeps without leaving the engine.
#pragma once

#include "attention.hpp"
#include "block_charging.hpp"
#include "clock.hpp"
#include "code_map.hpp"
#include "engine.hpp"
#include "exception_engine.hpp"
#include "sleep.hpp"
#include "vector_table.hpp"

namespace keldra::emulator {

class InstructionBoundary {
  public:
    InstructionBoundary(Clock& clock, BlockCharging& blocks, const CodeMap& code,
                        Attention& attention, Engine& engine, ExceptionEngine& exceptions,
                        const VectorTable& vectors, board::Board& board, Sleep& sleep)
        : clock_(clock), blocks_(blocks), code_(code), attention_(attention), engine_(engine),
          exceptions_(exceptions), vectors_(vectors), board_(board), sleep_(sleep) {}

    // Before every hooked instruction (all of them when charging per
    // instruction). An instruction the block hook has already charged, or one
    // in a loop, is skipped: Unicorn may still call a temporary hook once it
    // is gone.
    void code(uint32_t addr) {
        // The common case, charged here: an instruction in flash with a code
        // hook of its own, no block being charged, no temporary hook, nothing
        // due at its boundary and nothing about it that needs a look.
        if (addr < mspm0::FLASH_SIZE && !blocks_.running() && !blocks_.temp_hook_active() &&
            (!code_.maps_loops() || code_.hooked(addr))) [[likely]] {
            const InsnTiming& t = code_.in_flash(addr);
            if (clock_.start_of(addr) < clock_.check_at() && !t.flags) [[likely]] {
                clock_.arrive(addr);
                clock_.begin_instruction();
                clock_.charge(addr, t.cycles, t.size, t.taken_extra);
                return;
            }
        }
        any_code(addr);
    }
    // At the start of a translated block that can run into a loop, when the
    // block hook's fast path did not charge it whole.
    [[gnu::noinline]] void block(uint32_t addr, uint32_t size);

  private:
    void any_code(uint32_t addr);
    void step(uint32_t addr, const InsnTiming& t, unsigned index);
    bool slow_path(uint32_t addr, InsnTiming timing);
    void wait_in_hook(uint32_t next);
    void exception_return(uint32_t fetch_addr);

    Clock& clock_;
    BlockCharging& blocks_;
    const CodeMap& code_;
    Attention& attention_;
    Engine& engine_;
    ExceptionEngine& exceptions_;
    const VectorTable& vectors_;
    board::Board& board_;
    Sleep& sleep_;
};

} // namespace keldra::emulator
