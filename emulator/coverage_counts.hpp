// SPDX-License-Identifier: MIT
// What a run executed, per instruction address: the counts a coverage report
// is made from.
#pragma once

#include <cstdint>
#include <map>

namespace keldra::emulator {

struct BranchCount {
    uint64_t taken = 0, not_taken = 0;
};

struct ExecutionCounts {
    std::map<uint32_t, uint64_t>
        executed; // instruction address: times it ran (only those that did)
    std::map<uint32_t, BranchCount> branches; // conditional branch address: its outcomes
    void add(const ExecutionCounts& other);
};

} // namespace keldra::emulator
