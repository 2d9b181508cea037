// SPDX-License-Identifier: MIT
// The run summary as JSON: time, sleep, instructions, stack, handler times,
// fault, the first motor-line invariant violation, and how the run ended.
#pragma once

#include "emulator.hpp"

#include <iosfwd>
#include <optional>
#include <string>

namespace keldra::emulator {

struct Summary {
    RunStats stats;
    uint32_t initial_sp = 0;
    std::optional<Fault> fault;
    std::optional<board::Violation> violation;
    std::optional<uint32_t> check_comparator; // its start value in the image
    std::optional<std::string> stop_signal;   // "SIGINT" when a signal ended the run
    // Why check_comparator is unknown, when it is (no symbol table, no such variable).
    std::optional<std::string> check_comparator_unknown;
};

void write_json(std::ostream& out, const Summary& summary);

} // namespace keldra::emulator
