// SPDX-License-Identifier: MIT
// The waveform: a VCD of the three motor lines and UART0's receive line.
#pragma once

#include "time.hpp"
#include "trace.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace keldra::board::waveform {

// The VCD's scope, its signals in order, and the time stamp (ns) of a cycle:
// what a viewer's save file refers to.
inline constexpr const char* SCOPE = "keldra";
inline constexpr std::array<const char*, 4> SIGNALS = {"motor_enable", "motor_open", "motor_close",
                                                       "uart0_rx"};
uint64_t time(Cycle c);

// The motor lines from their trace and the receive line from its level
// changes (in time order; high before the first), up to `end`.
void write_vcd(std::ostream& out, const MotorTrace& motor, std::span<const LineEdge> rx, Cycle end);

} // namespace keldra::board::waveform
