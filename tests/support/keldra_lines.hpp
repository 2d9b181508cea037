// SPDX-License-Identifier: MIT
// The tests' words for time and the motor lines, shared by every runner (the
// native firmware, the image on the emulator, the fuzz oracle, the figures):
// cycle counts of microseconds and milliseconds, the line states the firmware
// drives, their invariant and what a drive is. scripts/keldra_lines.py says the same for the
// scripts that read the emulator's trace and waveform.
#pragma once

#include "board.hpp"

#include <cstdint>
#include <vector>

namespace keldra::test {

using board::Cycle;

constexpr Cycle us(uint64_t n) { return n * board::CYCLES_PER_SECOND / 1'000'000; }
constexpr Cycle ms(uint64_t n) { return n * board::CYCLES_PER_SECOND / 1'000; }
constexpr Cycle seconds(uint64_t n) { return n * board::CYCLES_PER_SECOND; }
// For scaling a count that is not a constant (`silence_us * US`).
inline constexpr Cycle US = us(1);
inline constexpr Cycle MS = ms(1);
static_assert(US * 1'000'000 == board::CYCLES_PER_SECOND, "a microsecond is a whole cycle count");

using board::Level;
using board::MotorLines;

inline constexpr MotorLines ALL_LOW{Level::Low, Level::Low, Level::Low};
inline constexpr MotorLines DRIVING_OPEN{Level::High, Level::High, Level::Low};
inline constexpr MotorLines DRIVING_CLOSED{Level::High, Level::Low, Level::High};
inline constexpr MotorLines UNDRIVEN{Level::Z, Level::Z, Level::Z};

// A drive: the enable line and one direction line high. 'o' open, 'c' close,
// 0 for lines that drive nothing.
constexpr char drive_direction(const MotorLines& l) {
    if (l.enable != Level::High) return 0;
    if (l.open == Level::High && l.close != Level::High) return 'o';
    if (l.close == Level::High && l.open != Level::High) return 'c';
    return 0;
}

// What is wrong with lines that break the invariant every state keeps (never
// both direction lines high, a direction line high only with enable); nullptr
// for lines that keep it.
constexpr const char* broken_invariant(const MotorLines& l) {
    const bool open = l.open == Level::High, close = l.close == Level::High;
    if (open && close) return "both direction lines high";
    if ((open || close) && l.enable != Level::High)
        return "direction line high while enable is not high";
    return nullptr;
}

// A span of the trace in which the lines drive.
struct Drive {
    char direction; // as drive_direction says
    Cycle start, end;
    Cycle length() const { return end - start; }
};

// The drives that start in [from, to), one per trace row that drives; the last
// one's end is NEVER when the trace ends driving.
inline std::vector<Drive> drives(const board::MotorTrace& trace, Cycle from = 0,
                                 Cycle to = board::NEVER) {
    std::vector<Drive> out;
    const auto& rows = trace.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const char dir = drive_direction(rows[i].lines);
        if (!dir || rows[i].cycle < from || rows[i].cycle >= to) continue;
        const Cycle end = i + 1 < rows.size() ? rows[i + 1].cycle : board::NEVER;
        out.push_back({dir, rows[i].cycle, end});
    }
    return out;
}

} // namespace keldra::test
