// SPDX-License-Identifier: MIT
// Where the core is in time and in the instruction stream. The clock alone
// writes its fields: the per-instruction hook, the block charging, the
// exception engine, sleep and the debugger move it through the operations
// below, each named for what happened.
#pragma once

#include "board.hpp"

#include <cstdint>

namespace keldra::board {
class StateReader;
class StateWriter;
} // namespace keldra::board

namespace keldra::emulator {

using board::Cycle;

class Clock {
  public:
    // ---- reading (the fields below) ------------------------------------
    Cycle cycles() const { return cycles_; }
    Cycle insn_start() const { return insn_start_; }
    Cycle check_at() const { return check_at_; }
    Cycle until() const { return until_; }
    uint32_t cycle_length() const { return cycle_length_; }
    uint32_t expect_next() const { return expect_next_; }
    // The instruction at the current boundary and the one before it.
    uint32_t insn_pc() const { return insn_pc_; }
    uint32_t previous_pc() const { return previous_pc_; }
    // The instruction count itself, for a counter that reads it as blocks run.
    const uint64_t& instruction_count() const { return instructions_; }
    // What the run's statistics report of it.
    struct Counts {
        Cycle cycles;
        uint64_t instructions, skipped_passes;
        Cycle asleep_cycles;
    };
    Counts counts() const { return {cycles_, instructions_, skipped_passes_, asleep_cycles_}; }

    Cycle scaled(uint32_t cpu_cycles) const { return Cycle{cpu_cycles} * cycle_length_; }
    // The cycle an instruction or block at `addr` starts at: the extra cycle
    // of a taken branch first.
    Cycle start_of(uint32_t addr) const {
        return addr == expect_next_ ? cycles_ : cycles_ + scaled(taken_extra_);
    }

    // ---- the instruction stream ------------------------------------------
    // At the boundary before the instruction at `addr`: the taken-branch
    // cycle of the one before, if it branched; returns the instruction before
    // the previous one (the boundary can be stepped back to).
    uint32_t arrive(uint32_t addr) {
        cycles_ = start_of(addr);
        taken_extra_ = 0;
        const uint32_t before_previous = previous_pc_;
        previous_pc_ = insn_pc_;
        insn_pc_ = addr;
        return before_previous;
    }
    // The instruction at the boundary begins now.
    void begin_instruction() { insn_start_ = cycles_; }
    // After an instruction of `timing_cycles` at `addr`: where it falls
    // through to and what a taken branch adds.
    void charge(uint32_t addr, uint8_t timing_cycles, uint8_t size, uint8_t extra) {
        cycles_ += scaled(timing_cycles);
        taken_extra_ = extra;
        expect_next_ = addr + size;
        ++instructions_;
    }
    // Instructions charged at once, to `end`: `count` of them, the last
    // falling through to `next` or taking `extra` cycles more.
    void charge_run(Cycle end, uint64_t count, uint32_t next, uint8_t extra) {
        cycles_ = end;
        instructions_ += count;
        taken_extra_ = extra;
        expect_next_ = next;
    }
    // A run of two or more charged at once ended at `last`, after `before_last`.
    void ran_to(uint32_t before_last, uint32_t last) {
        previous_pc_ = before_last;
        insn_pc_ = last;
    }
    // The boundary arrived at last comes again: its instruction runs anew.
    void step_back(uint32_t before_previous) {
        insn_pc_ = previous_pc_;
        previous_pc_ = before_previous;
    }
    // The instruction that began at the boundary did not complete (a debugger
    // stopped it inside): its cycles and count go back, and the boundary
    // before `pc` comes again with its taken-branch cycle counted.
    void undo_instruction(uint32_t pc) {
        cycles_ = insn_start_;
        --instructions_;
        expect_next_ = pc;
        taken_extra_ = 0;
        insn_pc_ = previous_pc_;
    }
    // The PC was set to `pc` (exception entry or return, a debugger, reset):
    // no taken-branch cycle, whatever ran before.
    void jump(uint32_t pc) {
        expect_next_ = pc & ~1u;
        taken_extra_ = 0;
    }
    // The next instruction is expected at `addr`; what a branch adds is kept.
    void expect(uint32_t addr) { expect_next_ = addr; }
    // Cycles the core spends outside instructions (exception entry and return).
    void spend(uint32_t cpu_cycles) { cycles_ += scaled(cpu_cycles); }
    // Passes of a delay loop charged without running them.
    void skip_passes(uint64_t passes, uint64_t insns_per_pass) {
        instructions_ += passes * insns_per_pass;
        skipped_passes_ += passes;
    }
    // Asleep until `t`.
    void sleep_to(Cycle t) {
        if (t <= cycles_) return;
        asleep_cycles_ += t - cycles_;
        cycles_ = t;
    }

    // ---- the run -----------------------------------------------------------
    void run_to(Cycle t) { until_ = t; }
    // The fast paths stop at `t`, or at the next boundary.
    void look_at(Cycle t) { check_at_ = t; }
    void look_now() { check_at_ = 0; }
    void set_cycle_length(uint32_t length) { cycle_length_ = length; }

    // A fresh clock after a system reset: the time and counts go on when
    // `keep_time`, and the cycle length stays.
    Clock after_reset(bool keep_time) const {
        Clock c;
        if (keep_time) {
            c.cycles_ = cycles_;
            c.instructions_ = instructions_;
            c.skipped_passes_ = skipped_passes_;
            c.asleep_cycles_ = asleep_cycles_;
        }
        c.cycle_length_ = cycle_length_;
        return c;
    }

    // A state file's form (snapshot.cpp).
    void put(board::StateWriter& w) const;
    static Clock get(board::StateReader& r);

  private:
    Cycle cycles_ = 0;          // reference cycles (24 MHz) since reset
    Cycle insn_start_ = 0;      // when the instruction at the current boundary began
    Cycle check_at_ = 0;        // the hooks' fast paths run while cycles < check_at
    Cycle until_ = 0;           // the current run's time limit
    uint32_t cycle_length_ = 1; // reference cycles per CPU cycle
    uint32_t expect_next_ = 0;  // where the last instruction charged falls through to
    uint8_t taken_extra_ = 0;   // its extra cycles when the next PC is not expect_next
    uint32_t insn_pc_ = 0;      // the instruction at the current boundary
    uint32_t previous_pc_ = 0;  // the one before it
    // Counted here rather than in the run's statistics, next to what the hot
    // paths touch anyway.
    uint64_t instructions_ = 0;
    uint64_t skipped_passes_ = 0; // delay-loop passes charged without running them
    Cycle asleep_cycles_ = 0;
};

} // namespace keldra::emulator
