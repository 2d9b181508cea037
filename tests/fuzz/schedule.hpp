// SPDX-License-Identifier: MIT
// A fuzz input as a schedule for the sending device: bursts of bytes, each with
// its gap, its baud and optionally where in the 10 ms tick phase it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keldra_protocol.hpp"

namespace keldra::fuzz {

using Cycle = uint64_t;

struct Burst {
    std::vector<uint8_t> bytes; // sent back to back (8N1)
    uint32_t baud;              // the sender's baud for this burst
    // Placement: either `gap` cycles after the previous burst's last stop bit, or
    // (phased) so that the last stop bit ends `phase_offset` cycles after a zero
    // event of the tick timer, at least `gap` cycles after the previous burst.
    Cycle gap;
    bool phased;
    int64_t phase_offset;
};

// Input layout, one record per burst, until the input ends:
//   [ctrl][gap][baud][payload...]
//   ctrl bits 0-2: payload length - 1 (1..8 bytes)
//        bit 3:    phased placement (gap byte is then the signed phase offset)
//        bits 4-5: gap unit: 1 us, 100 us, 1 ms, 10 ms (phased: 1, 64, 2400, 24000 cycles)
//        bit 6-7:  payload kind and baud class:
//                  0 raw bytes at 38400; 1 raw bytes, baud 38400 +-5 % from [baud];
//                  2 raw bytes, baud 9600..115200 from [baud];
//                  3 a frame whose check is taken near the check window: payload
//                    [action][offset, 2 bytes] gives check = lower bound + offset
//                    modulo (width + 2), so both bounds are reached; at 38400.
// A record cut short by the end of the input is dropped. At most MAX_BURSTS.
inline constexpr size_t MAX_BURSTS = 48;

using protocol::Window;

std::vector<Burst> decode(const uint8_t* data, size_t size, Window window);

} // namespace keldra::fuzz
