// SPDX-License-Identifier: MIT
#include "frame.hpp"

#include "cmdline/values.hpp"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>

namespace keldra::send {

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::string hex_text(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << std::setw(6) << std::setfill('0') << value;
    return out.str();
}

} // namespace

uint8_t parse_action(const std::string& text) {
    if (text == "open") return protocol::OPEN;
    if (text == "close") return protocol::CLOSE;
    if (text == "open-then-close") return protocol::OPEN_THEN_CLOSE;
    // Decimal, or 0x and hex digits: never hex digits alone ("1f" is no number).
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const cmdline::Number n =
        prefixed || all_digits(text) ? cmdline::parse_number(text) : cmdline::Number{};
    if (!n.read || n.value > 0xFF)
        throw cmdline::BadValue("unknown ACTION " + cmdline::quoted(text) +
                                ": expected open, close, open-then-close or a number 0-255 "
                                "(decimal, or 0x and hex digits)");
    return static_cast<uint8_t>(n.value);
}

uint32_t parse_check(const std::string& text) {
    const cmdline::Number n = cmdline::parse_number(text);
    if (!n.read)
        throw cmdline::BadValue("bad CHECK " + cmdline::quoted(text) +
                                ": expected hex, 0xA5C301 or A5C301");
    // Digits alone read one way as hex and another as decimal, unless only one
    // of them is significant: such a CHECK is refused rather than guessed.
    if (all_digits(text) && text.find_first_not_of('0') != std::string::npos &&
        text.size() - text.find_first_not_of('0') > 1) {
        const cmdline::Number hex = cmdline::parse_number("0x" + text);
        if (hex.value > CHECK_MAX && n.value > CHECK_MAX)
            throw cmdline::BadValue("CHECK " + cmdline::quoted(text) +
                                    " does not fit in 24 bits, read as hex or as decimal");
        throw cmdline::BadValue("CHECK " + cmdline::quoted(text) + " is ambiguous: " +
                                hex_text(hex.value) + " as hex, " + hex_text(n.value) + " (" +
                                std::to_string(n.value) + ") as decimal; write it with 0x");
    }
    if (n.value > CHECK_MAX)
        throw cmdline::BadValue("CHECK " + cmdline::quoted(text) +
                                " does not fit in 24 bits (at most 0xFFFFFF)");
    return static_cast<uint32_t>(n.value);
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0xF];
    }
    return out;
}

} // namespace keldra::send
