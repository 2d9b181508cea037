// SPDX-License-Identifier: MIT
// The Cortex-M0+ emulator: runs a firmware image on Unicorn against the board
// model. Unicorn executes instructions; this side owns the exception model
// (stacking, EXC_RETURN, nesting, tail-chaining, sleep-on-exit), time (a
// per-instruction cycle model, charged per block where that is exact) and
// faults.
#pragma once

#include "board.hpp"
#include "coverage_counts.hpp"
#include "elf_image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldra::emulator {

using board::Cycle;

// What ended a run early.
enum class FaultKind : uint8_t {
    InvalidVectorTable,
    InvalidVector,
    DefaultHandler,
    HardFault, // HardFault taken with Default_Handler as its handler
    LockUp,
    StackOverflow,
    InvalidExcReturn,
    EndlessLoop,
    UnmappedAccess,
    UnmodelledAccess,
    Board,    // the board model threw
    Emulator, // the engine stopped where nothing explains it
};

// What an instruction did that escalates to HardFault.
enum class Trap : uint8_t {
    None,
    UndefinedInstruction,
    UnalignedAccess,
    Breakpoint,
    FlashWrite,
    UntakeableSvc,
    CpuException,
};

// A trap and its one-line description ("undefined instruction 0xde00").
struct TrapCause {
    Trap trap = Trap::None;
    std::string text;
};

// Why a run ended early: its kind, the trap behind a HardFault or lock-up
// (Trap::None for the others), and one line.
struct Fault {
    FaultKind kind = FaultKind::Emulator;
    uint32_t pc = 0;
    std::string message;
    Trap trap = Trap::None;
    // The kind as a short stable word: "hard-fault", "lock-up", "unmapped-access", ...
    const char* cause() const;
};

struct HandlerStats {
    unsigned exception = 0; // exception number (IRQ n is 16 + n)
    std::string name;
    uint64_t entries = 0;
    Cycle max_cycles = 0; // longest entry-to-return time, pre-emption included
};

// An access the board model does not implement, by the instruction that made it.
struct UnmodelledStat {
    uint32_t pc = 0; // the instruction's address
    board::Unmodelled access;
    uint64_t count = 0; // the same access by the same instruction, all told
};

struct RunStats {
    Cycle cycles = 0;        // since reset
    Cycle asleep_cycles = 0; // skipped while the core slept
    uint64_t instructions = 0;
    uint32_t stack_high_water = 0; // initial SP minus the lowest SP reached
    unsigned max_nesting = 0;      // deepest number of active exceptions
    uint64_t unclaimed_accesses = 0;
    std::vector<UnmodelledStat> unmodelled; // in the order first seen
    uint64_t skipped_passes = 0;            // delay-loop passes charged without running them
    std::vector<HandlerStats> handlers;     // exceptions taken, by number
};

enum class Outcome { ReachedUntil, Faulted, Stopped };

// One step of run control between two slices of a run: a stop request, pacing
// to the wall clock, live input onto the receive line, progress, live output.
// Slices end on instruction boundaries.
class RunControl {
  public:
    virtual ~RunControl() = default;
    // Before the slice from `now` to `next`; false stops the run at `now`.
    virtual bool before_slice(Cycle now, Cycle next) = 0;
};

// How the cycle model is charged. Both give the same cycle counts to the
// cycle; per instruction is the reference that per block is checked against.
enum class Charging {
    PerBlock,       // a block hook charges whole blocks of tight loops at once
    PerInstruction, // a code hook on every instruction
};

struct Options {
    Charging charging = Charging::PerBlock;
    // A delay loop (SUBS Rn, #imm; NOPs; BHI or BNE back) charged per block
    // skips to its last pass at once, with the cycles and instructions of the
    // passes skipped; false runs every pass (to measure raw instruction speed).
    bool skip_delay_loops = true;
    // An access the board model does not implement ends the run as an
    // "unmodelled-access" fault; true runs on past it (and still counts it).
    bool allow_unmodelled = false;
    // Count every instruction run and every conditional branch's outcome
    // (Emulator::coverage); without it nothing is counted and no hook added.
    bool coverage = false;
};

// Sees what the core runs, for a fuzzer: each translated block as it starts
// (flash only) and each bus read with the value it returned.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void block(uint32_t addr) = 0;
    virtual void bus_read(uint32_t addr, unsigned size, uint32_t value) = 0;
};

// The whole machine at one moment (snapshot.cpp): the CPU's registers, SRAM,
// the core's run state (clock, exception bookkeeping, statistics) and the
// board's value (every model, the sender's bursts, the trace). Immutable.
class MachineState;

class Emulator {
  public:
    // Programs the image into flash and resets the core. Throws ImageError
    // when the image has bytes outside flash. A vector table the core cannot
    // start from is reported as a fault by the first run.
    Emulator(board::Board& board, const ElfImage& image, Options options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Runs until `t` cycles since reset or a fault; may be called again with a
    // later `t` to continue.
    Outcome run_until(Cycle t);
    // Runs to `until` in slices of at most `slice` cycles, asking every
    // control, in order, before each slice. Stopped when a control says so.
    Outcome run(Cycle until, Cycle slice, std::span<RunControl* const> controls);

    Cycle now() const;
    bool asleep() const;
    const std::optional<Fault>& fault() const;
    RunStats stats() const;
    uint32_t initial_sp() const;
    uint32_t read_word(uint32_t addr) const; // flash or SRAM, for tests

    // The whole machine, between runs (a debugger, if attached, halted). A snapshot
    // copies the CPU context, 1 KB of SRAM, the run state and the board's
    // value (its history of sends and trace rows included); a restore copies
    // them back, into this emulator or another built for the same image
    // (std::invalid_argument otherwise), and keeps the engine's translations.
    // Both cost microseconds; snapshots share nothing mutable, so any number
    // can be kept. Going on from a restored snapshot gives what going on from
    // the moment it was taken gave, to the byte.
    std::shared_ptr<const MachineState> snapshot() const;
    void restore(const MachineState& state);
    // A snapshot's byte form, for a file: a format version, then the state.
    // decode() throws board::StateError for bytes that are no state of this
    // format, and std::invalid_argument for a state of another image.
    std::string encode(const MachineState& state) const;
    std::shared_ptr<const MachineState> decode(std::string_view bytes) const;
    static constexpr uint32_t STATE_FORMAT = 1;
    // From now on one code hook charges every instruction and the clock has no
    // block hook (Charging::PerInstruction): the same cycles. Unicorn 2.0.1
    // calls a hook type's only hook straight from the translated code and two
    // or more through a list, so this is faster wherever no tight loop runs (a
    // fuzzer's machine restored past its start-up wait) and slower inside one.
    // Between runs.
    void charge_per_instruction();
    // One observer at a time; null removes it. Set it once: a hook added or
    // deleted costs Unicorn 2.0.1 its translations.
    void observe(Observer* observer);
    // R0 to R12, or SP (13), now; from an observer's callback, as the block starts.
    uint32_t core_register(unsigned n) const;
    // What ran so far, with Options::coverage; empty without.
    ExecutionCounts coverage() const;

    // The internals, for the emulator's own parts (the debugger, debug.hpp).
    class Core& core() {
        return *core_;
    }

  private:
    std::unique_ptr<class Core> core_;
};

// The Unicorn library's version, e.g. "2.0.1".
std::string unicorn_version();
// The version the image at `path` names in its section .keldra_version, e.g.
// "keldra 0.1 (0123456789ab)"; empty when it names none.
std::optional<std::string> image_version(const std::string& path);

// Human-readable name of an exception number ("HardFault", "IRQ 15", ...).
std::string exception_name(unsigned exception);

} // namespace keldra::emulator
