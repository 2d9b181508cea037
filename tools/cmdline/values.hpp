// SPDX-License-Identifier: MIT
// The values on keldra-sim's and keldra-send's command lines: TIME, HEX, baud,
// TCP port, and how an echoed input is shown. Depends on nothing but the C++
// library, so either program links it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra::cmdline {

// A value that does not read; what() says what is wrong with it.
struct BadValue : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// TIME is counted in cycles of the board's 24 MHz clock (the programs that
// also know the board check that the two agree).
using Cycle = uint64_t;
inline constexpr uint64_t CYCLES_PER_SECOND = 24'000'000;

// The latest TIME anything can name: 1,000,000 s (about 11.6 days) of emulated
// time, which an idle run reaches in minutes and a 64-bit cycle count holds.
inline constexpr uint64_t MAX_TIME_S = 1'000'000;
inline constexpr Cycle MAX_TIME = MAX_TIME_S * CYCLES_PER_SECOND;

// Wall time and cycles, both ways, exact to the nanosecond and without overflow
// for every duration up to far beyond MAX_TIME (rounded down).
Cycle cycles_in(std::chrono::nanoseconds wall);
std::chrono::nanoseconds duration_of(Cycle cycles);

// `text` with every byte a terminal could act on (control characters, NUL,
// DEL, C1 controls, bytes that are not UTF-8) written as \xNN.
std::string printable(const std::string& text);

// `text`, printable, in single quotes for a message, cut to a short prefix when long.
std::string quoted(const std::string& text);

// A file's name, printable, in single quotes for a message, whole however long.
std::string quoted_path(const std::string& path);

// A message on one line, printable and of a readable length, whatever input it
// echoes; never shorter than a quoted path of any length a system allows.
std::string one_line(const std::string& message);

// "10s", "2.5ms", "250us": a decimal number and a unit, as 24 MHz cycles
// (rounded to the nearest cycle), at most MAX_TIME.
Cycle parse_time(const std::string& text);

// An even number of hex digits, at least one byte.
std::vector<uint8_t> parse_hex(const std::string& text);

// A whole number: "0x" and hex digits, hex digits with a letter among them, or
// decimal digits; any number of digits. Empty when it reads as none; a value
// beyond 64 bits reads as UINT64_MAX.
struct Number {
    bool read = false;
    uint64_t value = 0;
};
Number parse_number(const std::string& text);

// --baud N: 1 to 24000000 (a bit cannot be shorter than one clock cycle).
uint32_t parse_baud(const std::string& text, const std::string& option = "--baud");

uint16_t parse_port(const std::string& text); // --gdb PORT: 0 (any free port) to 65535

} // namespace keldra::cmdline
