// SPDX-License-Identifier: MIT
// The readings of the UART the receiver must hold under, for the frame tables of
// both runners (serial_line_cases.hpp and the native runner's own): each case of
// a table runs under each of them.
#pragma once

#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "readings.hpp"

namespace keldra::test {

// As the board model reads what no manual settles: its own reading; a receive
// threshold that fires at one or two entries whatever level is set (with two at
// the earliest, a lone byte is seen only when the receive timeout reports it); a
// receive timeout that counts from the start bit; another index for the receive
// event; ICLR clearing an event whose condition is still present.
struct ReceiverReading {
    const char* key_value;
    bool lone_byte_at_once;
};
inline constexpr ReceiverReading RECEIVER_READINGS[] = {{"", true},
                                                        {"rx-early-level=1", true},
                                                        {"rx-early-level=2", false},
                                                        {"rx-timeout-from=start-bit", true},
                                                        {"uart-rx-iidx=12", true},
                                                        {"iclr-keeps-present=off", true}};

inline board::Readings reading(const char* key_value) {
    board::Readings r;
    if (*key_value) r.set(key_value);
    return r;
}

// Every case of a table under every reading.
template <typename Cases> auto under_each_reading(const Cases& cases) {
    using Case = std::decay_t<decltype(*std::begin(cases))>;
    std::vector<std::pair<ReceiverReading, Case>> all;
    for (const ReceiverReading& r : RECEIVER_READINGS)
        for (const Case& c : cases)
            all.emplace_back(r, c);
    return all;
}

} // namespace keldra::test
