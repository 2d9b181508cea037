// SPDX-License-Identifier: MIT
// keldra-sim's own command-line values: sends and schedules of sends, over the
// values both programs share (cmdline/values.hpp).
#pragma once

#include "board.hpp"
#include "cmdline/values.hpp"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace keldra::sim {

using board::Cycle;
using cmdline::BadValue;
using cmdline::MAX_TIME;
using cmdline::MAX_TIME_S;
using cmdline::one_line;
using cmdline::parse_baud;
using cmdline::parse_hex;
using cmdline::parse_port;
using cmdline::parse_time;
using cmdline::quoted;
using cmdline::quoted_path;
static_assert(cmdline::CYCLES_PER_SECOND == board::CYCLES_PER_SECOND,
              "TIME on the command line counts the board's clock");

struct Send {
    Cycle at;
    std::vector<uint8_t> bytes;
};
Send parse_send(const std::string& text); // TIME:HEX

// A schedule is read in bounded memory: longer lines, or more text, are refused.
inline constexpr size_t MAX_SEND_LINE = size_t{64} * 1024;
inline constexpr size_t MAX_SEND_FILE = size_t{16} * 1024 * 1024;

// One 'TIME HEX' a line; '#' starts a comment, blank lines are skipped. Errors
// name `name` and the line number.
std::vector<Send> parse_send_file(std::istream& in, const std::string& name);

} // namespace keldra::sim
