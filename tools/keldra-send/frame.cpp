#include "frame.hpp"

#include "cli/options.hpp"

#include <cctype>

namespace keldra::send {
namespace {

// Digits of `base` only, few enough to fit in 64 bits.
bool parse_number(const std::string& digits, int base, uint64_t& value) {
    if (digits.empty() || digits.size() > 16) return false;
    value = 0;
    for (const char ch : digits) {
        const auto c = static_cast<unsigned char>(ch);
        if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
        value = value * base + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return true;
}

// 0x-prefixed hex, hex with a letter in it, or decimal. False when it reads as none.
bool parse_any(const std::string& text, uint64_t& value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_number(text.substr(2), 16, value);
    for (const char c : text)
        if (std::isalpha(static_cast<unsigned char>(c))) return parse_number(text, 16, value);
    return parse_number(text, 10, value);
}

} // namespace

uint8_t parse_action(const std::string& text) {
    if (text == "open") return protocol::OPEN;
    if (text == "close") return protocol::CLOSE;
    if (text == "open-then-close") return protocol::OPEN_THEN_CLOSE;
    uint64_t v = 0;
    if (!std::isdigit(static_cast<unsigned char>(text.empty() ? 'x' : text[0])) ||
        !parse_any(text, v) || v > 0xFF)
        throw sim::BadValue("unknown ACTION " + sim::quoted(text) +
                            ": expected open, close, open-then-close or a number 0-255");
    return static_cast<uint8_t>(v);
}

uint32_t parse_check(const std::string& text) {
    uint64_t v = 0;
    if (!parse_any(text, v))
        throw sim::BadValue("bad CHECK " + sim::quoted(text) +
                            ": expected a number, hex (0xA5C301, A5C301) or decimal");
    if (v > CHECK_MAX)
        throw sim::BadValue("CHECK " + sim::quoted(text) +
                            " does not fit in 24 bits (at most 0xFFFFFF = 16777215)");
    return static_cast<uint32_t>(v);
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
