// SPDX-License-Identifier: MIT
// The handlers' timing: when each active exception was entered, and per
// handler how often it ran and its longest run, in the run's statistics.
#pragma once

#include "emulator.hpp"
#include "vector_table.hpp"

#include <algorithm>
#include <vector>

namespace keldra::emulator {

class HandlerTiming {
  public:
    // `entered`: the run state's entry cycles, which this alone writes.
    HandlerTiming(RunStats& stats, std::vector<Cycle>& entered, const VectorTable& vectors)
        : stats_(stats), vectors_(vectors), entered_(entered) {}

    // `exception` entered at cycle `at`, `depth` exceptions now active.
    void entered(unsigned exception, Cycle at, unsigned depth) {
        entered_.push_back(at);
        stats_.max_nesting = std::max(stats_.max_nesting, depth);
        ++handler_stats(exception).entries;
    }
    // The innermost exception has left: the cycle it was entered at.
    Cycle left() {
        const Cycle at = entered_.back();
        entered_.pop_back();
        return at;
    }
    // A handler's run from `entered` to `now`, pre-emption included.
    void ran(unsigned exception, Cycle entered, Cycle now) {
        HandlerStats& hs = handler_stats(exception);
        hs.max_cycles = std::max(hs.max_cycles, now - entered);
    }

  private:
    HandlerStats& handler_stats(unsigned exception);

    RunStats& stats_;
    const VectorTable& vectors_;
    std::vector<Cycle>& entered_; // entry cycle of each active exception, innermost last
};

} // namespace keldra::emulator
