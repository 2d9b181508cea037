// SPDX-License-Identifier: MIT
// The board's clock and a pin's level: time is an event clock in reference
// cycles of 24 MHz ("cycles").
#pragma once

#include <cstdint>

namespace keldra::board {

using Cycle = uint64_t;
inline constexpr Cycle NEVER = UINT64_MAX;
inline constexpr uint64_t CYCLES_PER_SECOND = 24'000'000;

// Nanoseconds, rounded to nearest: 24 MHz cycles are 125/3 ns, which no VCD time
// unit holds exactly; distinct cycles still get distinct, increasing stamps.
inline constexpr uint64_t cycle_ns(Cycle c) { return (c * 125 + 1) / 3; }

enum class Level : uint8_t { Low, High, Z };
char level_char(Level l); // '0', '1', 'Z'

// A two-level line's change: from `cycle` on it is high or low.
struct LineEdge {
    Cycle cycle;
    bool high;
};

} // namespace keldra::board
