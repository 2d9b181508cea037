#include "emulator/cli/options.hpp"

#include <cctype>

namespace keldra::sim {
namespace {

using u128 = unsigned __int128;

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

Cycle parse_time(const std::string& text) {
    const auto fail = [&](const char* why) -> BadValue {
        return BadValue("bad TIME '" + text + "': " + why + " (e.g. 10s, 250ms, 40us)");
    };
    size_t unit_at = text.size();
    while (unit_at > 0 && std::isalpha(static_cast<unsigned char>(text[unit_at - 1])))
        --unit_at;
    const std::string unit = text.substr(unit_at), number = text.substr(0, unit_at);
    uint64_t per_second;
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
    if (whole.size() > 12 || frac.size() > 12) throw fail("too many digits");

    u128 scale = 1;
    for (size_t i = 0; i < frac.size(); ++i)
        scale *= 10;
    const u128 value = static_cast<u128>(std::stoull(whole)) * scale +
                       (frac.empty() ? 0 : static_cast<u128>(std::stoull(frac)));
    const u128 denominator = scale * per_second;
    const u128 cycles = (value * board::CYCLES_PER_SECOND + denominator / 2) / denominator;
    return static_cast<Cycle>(cycles);
}

std::vector<uint8_t> parse_hex(const std::string& text) {
    if (text.empty() || text.size() % 2)
        throw BadValue("bad HEX '" + text + "': needs an even number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto digit = [&](char c) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw BadValue("bad HEX '" + text + "': '" + std::string(1, c) +
                               "' is not a hex digit");
            return std::isdigit(static_cast<unsigned char>(c))
                       ? c - '0'
                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        };
        bytes.push_back(static_cast<uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return bytes;
}

Send parse_send(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw BadValue("bad --send '" + text + "': expected TIME:HEX (e.g. 3s:02A5C380)");
    return {parse_time(text.substr(0, colon)), parse_hex(text.substr(colon + 1))};
}

uint32_t parse_baud(const std::string& text) {
    // A bit cannot be shorter than one cycle of the 24 MHz clock.
    if (!all_digits(text) || text.size() > 9 || std::stoul(text) == 0 ||
        std::stoul(text) > board::CYCLES_PER_SECOND)
        throw BadValue("bad --baud '" + text + "': expected a whole number from 1 to 24000000");
    return static_cast<uint32_t>(std::stoul(text));
}

uint16_t parse_port(const std::string& text) {
    if (!all_digits(text) || text.size() > 5 || std::stoul(text) > 65535)
        throw BadValue("bad --gdb '" + text + "': expected a TCP port from 0 to 65535");
    return static_cast<uint16_t>(std::stoul(text));
}

} // namespace keldra::sim
