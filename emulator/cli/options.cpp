#include "cli/options.hpp"

#include <algorithm>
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

std::string quoted(const std::string& text) {
    constexpr size_t SHOWN = 40;
    if (text.size() <= SHOWN) return "'" + text + "'";
    return "'" + text.substr(0, SHOWN) + "...' (" + std::to_string(text.size()) + " characters)";
}

std::string one_line(const std::string& message) {
    constexpr size_t LONGEST = 300;
    std::string out = message.substr(0, LONGEST);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return message.size() > LONGEST ? out + "..." : out;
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
    const u128 cycles = (value * board::CYCLES_PER_SECOND + denominator / 2) / denominator;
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

Send parse_send(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw BadValue("bad --send " + quoted(text) + ": expected TIME:HEX (e.g. 3s:02A5C380)");
    return {parse_time(text.substr(0, colon)), parse_hex(text.substr(colon + 1))};
}

std::vector<Send> parse_send_file(std::istream& in, const std::string& name) {
    std::vector<Send> sends;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words;
        size_t at = 0;
        while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
            const size_t end = line.find_first_of(" \t\r", at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (words.empty()) continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (words.size() != 2)
            throw BadValue(where + "expected 'TIME HEX' (e.g. 3s 02A5C380), got " +
                           quoted(line.substr(line.find_first_not_of(" \t"))));
        try {
            sends.push_back({parse_time(words[0]), parse_hex(words[1])});
        } catch (const BadValue& e) {
            throw BadValue(where + e.what());
        }
    }
    if (in.bad()) throw BadValue("cannot read " + name);
    return sends;
}

uint32_t parse_baud(const std::string& text) {
    // A bit cannot be shorter than one cycle of the 24 MHz clock.
    if (!all_digits(text) || text.size() > 9 || std::stoul(text) == 0 ||
        std::stoul(text) > board::CYCLES_PER_SECOND)
        throw BadValue("bad --baud " + quoted(text) +
                       ": expected a whole number from 1 to 24000000");
    return static_cast<uint32_t>(std::stoul(text));
}

uint16_t parse_port(const std::string& text) {
    if (!all_digits(text) || text.size() > 5 || std::stoul(text) > 65535)
        throw BadValue("bad --gdb '" + text + "': expected a TCP port from 0 to 65535");
    return static_cast<uint16_t>(std::stoul(text));
}

} // namespace keldra::sim
