// The run summary as JSON: time, sleep, instructions, stack, handler times,
// fault and the first motor-line invariant violation.
#pragma once

#include "emulator.hpp"

#include <iosfwd>
#include <optional>

namespace keldra::emulator {

struct Summary {
    RunStats stats;
    uint32_t initial_sp = 0;
    std::optional<Fault> fault;
    std::optional<board::Violation> violation;
};

void write_json(std::ostream& out, const Summary& summary);

} // namespace keldra::emulator
