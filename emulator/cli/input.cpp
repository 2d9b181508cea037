// SPDX-License-Identifier: MIT
#include "cli/input.hpp"

#include <algorithm>
#include <string>

namespace keldra::sim {

static_assert(board::CYCLES_PER_SECOND % 1'000'000 == 0, "whole cycles per microsecond");

std::string microseconds_text(Cycle c) {
    constexpr Cycle PER_US = board::CYCLES_PER_SECOND / 1'000'000;
    const Cycle whole = c / PER_US, part = c % PER_US;
    if (part == 0) return std::to_string(whole) + "us";
    // Six decimals are within a hundred-thousandth of a cycle: parse_time
    // rounds them back to this one.
    const std::string micro = std::to_string((part * 1'000'000 + PER_US / 2) / PER_US);
    return std::to_string(whole) + "." + std::string(6 - micro.size(), '0') + micro + "us";
}

void InputLine::schedule(const std::vector<Send>& sends) {
    for (const Send& s : sends)
        sender_.send(s.at, s.bytes);
}

InputLine::Sent InputLine::arrived(Cycle at, std::span<const uint8_t> bytes, uint32_t baud) {
    const Cycle begin = std::max(at, sender_.busy_until());
    const uint32_t own = sender_.baud();
    if (baud) sender_.set_baud(baud);
    const Cycle end = sender_.send(begin, bytes);
    sender_.set_baud(own);
    if (record_ && !bytes.empty()) {
        static constexpr char DIGITS[] = "0123456789ABCDEF";
        std::string hex;
        for (const uint8_t b : bytes)
            hex += {DIGITS[b >> 4], DIGITS[b & 0xF]};
        *record_ << microseconds_text(begin) << ' ' << hex << '\n';
    }
    return {bytes.size(), begin, end};
}

InputLine::Sent InputLine::send_hex(Cycle at, const std::string& hex) {
    return arrived(at, parse_hex(hex));
}

void InputLine::record_to(std::ostream& out) { record_ = &out; }

} // namespace keldra::sim
