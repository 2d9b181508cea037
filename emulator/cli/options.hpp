// The values on keldra-sim's and keldra-send's command lines: TIME, HEX,
// TIME:HEX and schedules of sends.
#pragma once

#include "board.hpp"

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra::sim {

using board::Cycle;

// A value that does not read; what() says what is wrong with it.
struct BadValue : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The latest TIME anything can name: 1,000,000 s (about 11.6 days) of emulated
// time, which an idle run reaches in minutes and a 64-bit cycle count holds.
inline constexpr uint64_t MAX_TIME_S = 1'000'000;
inline constexpr Cycle MAX_TIME = MAX_TIME_S * board::CYCLES_PER_SECOND;

// `text` in single quotes for a message, cut to a short prefix when long.
std::string quoted(const std::string& text);

// A message on one line and of a readable length, whatever input it echoes.
std::string one_line(const std::string& message);

// "10s", "2.5ms", "250us": a decimal number and a unit, as 24 MHz cycles
// (rounded to the nearest cycle), at most MAX_TIME.
Cycle parse_time(const std::string& text);

// An even number of hex digits, at least one byte.
std::vector<uint8_t> parse_hex(const std::string& text);

struct Send {
    Cycle at;
    std::vector<uint8_t> bytes;
};
Send parse_send(const std::string& text); // TIME:HEX

// One 'TIME HEX' a line; '#' starts a comment, blank lines are skipped. Errors
// name `name` and the line number.
std::vector<Send> parse_send_file(std::istream& in, const std::string& name);

uint32_t parse_baud(const std::string& text);

uint16_t parse_port(const std::string& text); // --gdb PORT: 0 (any free port) to 65535

} // namespace keldra::sim
