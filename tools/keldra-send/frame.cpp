#include "frame.hpp"

#include "cmdline/values.hpp"

#include <cctype>

namespace keldra::send {

uint8_t parse_action(const std::string& text) {
    if (text == "open") return protocol::OPEN;
    if (text == "close") return protocol::CLOSE;
    if (text == "open-then-close") return protocol::OPEN_THEN_CLOSE;
    const cmdline::Number n = cmdline::parse_number(text);
    if (!std::isdigit(static_cast<unsigned char>(text.empty() ? 'x' : text[0])) || !n.read ||
        n.value > 0xFF)
        throw cmdline::BadValue("unknown ACTION " + cmdline::quoted(text) +
                                ": expected open, close, open-then-close or a number 0-255");
    return static_cast<uint8_t>(n.value);
}

uint32_t parse_check(const std::string& text) {
    const cmdline::Number n = cmdline::parse_number(text);
    if (!n.read)
        throw cmdline::BadValue("bad CHECK " + cmdline::quoted(text) +
                                ": expected a number, hex (0xA5C301, A5C301) or decimal");
    if (n.value > CHECK_MAX)
        throw cmdline::BadValue("CHECK " + cmdline::quoted(text) +
                                " does not fit in 24 bits (at most 0xFFFFFF = 16777215)");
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
