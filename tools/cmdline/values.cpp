// SPDX-License-Identifier: MIT
#include "cmdline/values.hpp"

#include <cctype>

namespace keldra::cmdline {
namespace {

using u128 = unsigned __int128;

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The length of the UTF-8 sequence at `at` that encodes a printable character
// (not a C1 control), or 0.
size_t printable_utf8(const std::string& s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(at);
    const size_t n = lead >= 0xF0 && lead <= 0xF4   ? 4
                     : lead >= 0xE0                 ? (lead <= 0xEF ? 3 : 0)
                     : lead >= 0xC2 && lead <= 0xDF ? 2
                                                    : 0;
    if (n == 0 || at + n > s.size()) return 0;
    uint32_t code = lead & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (b(at + i) & 0x3Fu);
    }
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    const bool bad = overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
                     (code >= 0x80 && code <= 0x9F);
    return bad ? 0 : n;
}

} // namespace

Cycle cycles_in(std::chrono::nanoseconds wall) {
    const auto ns = static_cast<u128>(wall.count() < 0 ? 0 : wall.count());
    return static_cast<Cycle>(ns * CYCLES_PER_SECOND / 1'000'000'000u);
}

std::chrono::nanoseconds duration_of(Cycle cycles) {
    const u128 ns = static_cast<u128>(cycles) * 1'000'000'000u / CYCLES_PER_SECOND;
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

std::string printable(const std::string& text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (const size_t n = c >= 0x80 ? printable_utf8(text, i) : 0) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\\x";
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
            ++i;
        }
    }
    return out;
}

std::string quoted(const std::string& text) {
    constexpr size_t SHOWN = 40;
    if (text.size() <= SHOWN) return "'" + printable(text) + "'";
    return "'" + printable(text.substr(0, SHOWN)) + "...' (" + std::to_string(text.size()) +
           " characters)";
}

std::string quoted_path(const std::string& path) { return "'" + printable(path) + "'"; }

std::string one_line(const std::string& message) {
    // A path as long as PATH_MAX, and the words around it.
    constexpr size_t LONGEST = 4096 + 300;
    std::string flat = message;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    const std::string out = printable(flat);
    return out.size() > LONGEST ? out.substr(0, LONGEST) + "..." : out;
}

Cycle parse_time(const std::string& text) {
    const auto fail = [&](const std::string& why) -> BadValue {
        return BadValue("bad TIME " + quoted(text) + ": " + why + " (e.g. 10s, 250ms, 40us)");
    };
    size_t unit_at = text.size();
    while (unit_at > 0 && std::isalpha(static_cast<unsigned char>(text[unit_at - 1])))
        --unit_at;
    const std::string unit = text.substr(unit_at), number = text.substr(0, unit_at);
    uint64_t per_second = 0;
    if (unit == "s")
        per_second = 1;
    else if (unit == "ms")
        per_second = 1'000;
    else if (unit == "us")
        per_second = 1'000'000;
    else
        throw fail(unit.empty() ? "no unit" : "unknown unit");

    const size_t dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : number.substr(dot + 1);
    if (!all_digits(whole) || (dot != std::string::npos && !all_digits(frac)))
        throw fail("not a decimal number");
    const auto too_late = [&] { return fail("later than " + std::to_string(MAX_TIME_S) + "s"); };
    // Twelve digits on either side keep the arithmetic below inside 128 bits.
    if (whole.find_first_not_of('0') != std::string::npos &&
        whole.size() - whole.find_first_not_of('0') > 12)
        throw too_late();
    if (frac.size() > 12) throw fail("more than 12 decimals");

    u128 scale = 1;
    for (size_t i = 0; i < frac.size(); ++i)
        scale *= 10;
    const u128 value = static_cast<u128>(std::stoull(whole)) * scale +
                       (frac.empty() ? 0 : static_cast<u128>(std::stoull(frac)));
    const u128 denominator = scale * per_second;
    const u128 cycles = (value * CYCLES_PER_SECOND + denominator / 2) / denominator;
    if (cycles > MAX_TIME) throw too_late();
    return static_cast<Cycle>(cycles);
}

std::vector<uint8_t> parse_hex(const std::string& text) {
    if (text.empty() || text.size() % 2)
        throw BadValue("bad HEX " + quoted(text) + ": needs an even number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto digit = [&](size_t at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (!std::isxdigit(c))
                throw BadValue("bad HEX " + quoted(text) + ": character " + std::to_string(at + 1) +
                               (std::isprint(c) ? " '" + std::string(1, char(c)) + "'" : "") +
                               " is not a hex digit");
            return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        };
        bytes.push_back(static_cast<uint8_t>(digit(i) << 4 | digit(i + 1)));
    }
    return bytes;
}

Number parse_number(const std::string& text) {
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = prefixed ? text.substr(2) : text;
    bool letter = false;
    for (const char c : digits)
        letter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
    const unsigned base = prefixed || letter ? 16 : 10;
    if (digits.empty()) return {};
    Number n{true, 0};
    for (const char ch : digits) {
        const auto c = static_cast<unsigned char>(ch);
        if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return {};
        const unsigned d = std::isdigit(c) ? c - '0' : unsigned(std::tolower(c) - 'a' + 10);
        const u128 next = static_cast<u128>(n.value) * base + d;
        n.value = next > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(next);
    }
    return n;
}

uint32_t parse_baud(const std::string& text, const std::string& option) {
    const Number n = all_digits(text) ? parse_number(text) : Number{};
    if (!n.read || n.value == 0 || n.value > CYCLES_PER_SECOND)
        throw BadValue("bad " + option + " " + quoted(text) +
                       ": expected a whole number from 1 to 24000000");
    return static_cast<uint32_t>(n.value);
}

uint16_t parse_port(const std::string& text) {
    const Number n = all_digits(text) ? parse_number(text) : Number{};
    if (!n.read || n.value > 65535)
        throw BadValue("bad --gdb " + quoted(text) + ": expected a TCP port from 0 to 65535");
    return static_cast<uint16_t>(n.value);
}

} // namespace keldra::cmdline
