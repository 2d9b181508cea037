// SPDX-License-Identifier: MIT
// The command protocol as the host side speaks it: a frame of four bytes,
// [action][check, 24 bits, most significant byte first], and the rule that
// accepts a check. The one home of these facts for the sender tool, the tests,
// the benchmarks and the fuzzers; the firmware keeps its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra::protocol {

inline constexpr size_t FRAME_BYTES = 4;
inline constexpr uint32_t CHECK_MAX = 0xFFFFFFu;

// The action codes the firmware carries out; any other code only starts the
// closing drive every frame starts.
enum Action : uint8_t { OPEN = 0, CLOSE = 1, OPEN_THEN_CLOSE = 2 };
// Whether an accepted frame with `action` starts an opening drive.
constexpr bool opens(uint8_t action) { return action == OPEN || action == OPEN_THEN_CLOSE; }

using Frame = std::array<uint8_t, FRAME_BYTES>;
constexpr Frame encode(uint8_t action, uint32_t check) {
    return {action, uint8_t(check >> 16), uint8_t(check >> 8), uint8_t(check)};
}
// The same frame as bytes to send.
inline std::vector<uint8_t> frame_bytes(uint8_t action, uint32_t check) {
    const Frame f = encode(action, check);
    return {f.begin(), f.end()};
}
// The check of the frame whose bytes start at `four`.
constexpr uint32_t check_of(const uint8_t* four) {
    return (uint32_t{four[1]} << 16) | (uint32_t{four[2]} << 8) | four[3];
}

// The check window: a check is accepted when it lies strictly between `lower`
// and `lower + width`, modulo 2^32 as the firmware's words wrap.
struct Window {
    uint32_t lower; // outside the window
    uint32_t width; // lower + width is outside too
    constexpr bool accepts(uint32_t check) const {
        return check > lower && check < uint32_t(lower + width);
    }
    // A check the window accepts, when it holds one: the middle.
    constexpr uint32_t inside() const { return lower + width / 2; }
};

} // namespace keldra::protocol
