// SPDX-License-Identifier: MIT
#include "schedule.hpp"

namespace keldra::fuzz {

namespace {
constexpr uint32_t NOMINAL_BAUD = 38400;
constexpr Cycle CYCLES_PER_US = 24;
constexpr Cycle GAP_UNITS[4] = {CYCLES_PER_US, 100 * CYCLES_PER_US, 1000 * CYCLES_PER_US,
                                10'000 * CYCLES_PER_US};
constexpr int64_t PHASE_UNITS[4] = {1, 64, 2400, 24000};

// 9600..115200, roughly evenly over the 256 codes (the ends included).
uint32_t wide_baud(uint8_t code) { return 9600 + uint32_t{code} * (115200 - 9600) / 255; }

// 38400 - 5 % .. 38400 + 5 %, code 128 is exact.
uint32_t near_baud(uint8_t code) {
    const int32_t span = NOMINAL_BAUD / 20; // 5 %
    // Signed, as codes below 128 go under nominal: code 0 gives 36480, code 255 gives 40305.
    return uint32_t(int32_t(NOMINAL_BAUD) + (int32_t(code) - 128) * span / 128);
}
} // namespace

std::vector<Burst> decode(const uint8_t* data, size_t size, Window window) {
    std::vector<Burst> out;
    size_t i = 0;
    while (out.size() < MAX_BURSTS && i + 3 <= size) {
        const uint8_t ctrl = data[i], gap = data[i + 1], baud = data[i + 2];
        const size_t n = size_t(ctrl & 7u) + 1;
        const unsigned unit = (ctrl >> 4) & 3u, kind = ctrl >> 6;
        // A frame record always takes three payload bytes, whatever length its control bits give.
        const size_t want = kind == 3 ? 3 : n;
        if (i + 3 + want > size) break;
        const uint8_t* p = data + i + 3;
        i += 3 + want;

        Burst b{};
        b.phased = (ctrl & 8u) != 0;
        b.gap = b.phased ? 0 : Cycle{gap} * GAP_UNITS[unit];
        b.phase_offset = b.phased ? int64_t(int8_t(gap)) * PHASE_UNITS[unit] : 0;
        switch (kind) {
        case 0:
            b.baud = NOMINAL_BAUD;
            break;
        case 1:
            b.baud = near_baud(baud);
            break;
        case 2:
            b.baud = wide_baud(baud);
            break;
        default:
            b.baud = NOMINAL_BAUD;
            break;
        }
        if (kind == 3) {
            // With a width of 100, offset bytes 01 02 make 258, and 258 modulo 102 adds 54 to the
            // lower bound. The 64-bit sum keeps a very large width from wrapping the divisor to
            // zero.
            const uint32_t check = window.lower + uint32_t((uint64_t{p[1]} << 8 | p[2]) %
                                                           (uint64_t{window.width} + 2));
            b.bytes = protocol::frame_bytes(p[0], check);
        } else {
            b.bytes.assign(p, p + n);
        }
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace keldra::fuzz
