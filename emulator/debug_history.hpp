// SPDX-License-Identifier: MIT
// The debugger's history: reverse execution over the run as the debugger saw
// it. While the core runs forward under the debugger, the whole machine is
// kept every CHECKPOINT_EVERY of emulated time; going back puts an earlier
// checkpoint back and runs forward again to the moment wanted, which is exact
// because the run is deterministic under the same inputs (the receive line's
// bytes are inputs, kept across going back). A write by the debugger
// (registers, memory, a reset) makes what followed another history: it starts
// a new one there. Memory is bounded: past the limit the oldest checkpoints
// go, and the history starts later.
#pragma once

#include "debug.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace keldra::emulator {

class History {
  public:
    static constexpr Cycle CHECKPOINT_EVERY = board::CYCLES_PER_SECOND / 100; // 10 ms
    static constexpr size_t DEFAULT_LIMIT = size_t{256} * 1024 * 1024;        // bytes

    // The history starts where `target` is now; `end` is the run's end.
    History(DebugTarget& target, MachineSnapshots machine, Cycle end);

    // Forward, as DebugTarget's, keeping checkpoints as they go.
    std::optional<DebugStop> resume(Cycle slice);
    DebugStop step();

    // Back to the step boundary before now, or to the last breakpoint or
    // watchpoint hit before now (a watchpoint's: just after the access).
    // With nothing before now, to the start of the history (HistoryStart).
    DebugStop reverse_step();
    DebugStop reverse_continue();

    // To the moment `t` (or the first boundary after it): back into the
    // history or forward beyond it. Empty when it went, else why not.
    std::optional<std::string> go_to(Cycle t);

    // The debugger changed the machine: a new history from now.
    void fork();

    struct Span {
        Cycle begin, end; // what one can go back to, and the furthest reached
        size_t checkpoints, bytes, limit;
    };
    Span span() const;
    void set_limit(size_t bytes); // 0: none kept from now on

  private:
    struct Hit {
        Cycle at = 0; // where the stop falls
        DebugStop stop;
    };
    struct Checkpoint {
        MachineSnapshots::Snapshot state;
        size_t bytes;
    };
    void keep_if_due();
    Cycle next_due() const; // NEVER while kept off
    void keep();
    void trim();
    // Runs from the machine as it is to `t` with the points on, noting every
    // hit before `t`; with `stop_at`, stops at that hit instead (its index).
    std::vector<Hit> hits_until(Cycle t, std::optional<size_t> stop_at);
    DebugStop one_step();
    // Steps from here that end before `t` (it takes them).
    size_t steps_before(Cycle t);
    // Forward to `t` with the points off.
    DebugStop run_to(Cycle t);
    void restore(std::map<Cycle, Checkpoint>::const_iterator at);
    void note_reached() { furthest_ = std::max(furthest_, target_.now()); }

    DebugTarget& target_;
    MachineSnapshots machine_;
    Cycle end_, furthest_ = 0;
    std::map<Cycle, Checkpoint> checkpoints_;
    size_t bytes_ = 0, limit_ = DEFAULT_LIMIT;
};

} // namespace keldra::emulator
