// The values on keldra-sim's command line: TIME, HEX and TIME:HEX.
#pragma once

#include "board/board.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra::sim {

using board::Cycle;

// A value that does not read; what() says what is wrong with it.
struct BadValue : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// "10s", "2.5ms", "250us": a decimal number and a unit, as 24 MHz cycles
// (rounded to the nearest cycle).
Cycle parse_time(const std::string& text);

// An even number of hex digits, at least one byte.
std::vector<uint8_t> parse_hex(const std::string& text);

struct Send {
    Cycle at;
    std::vector<uint8_t> bytes;
};
Send parse_send(const std::string& text); // TIME:HEX

uint32_t parse_baud(const std::string& text);

uint16_t parse_port(const std::string& text); // --gdb PORT: 0 (any free port) to 65535

} // namespace keldra::sim
