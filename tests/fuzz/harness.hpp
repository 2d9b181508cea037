// SPDX-License-Identifier: MIT
// Runs one fuzz input on the native firmware and the board model, checking the
// invariants after every event; a broken invariant prints one line and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldra::fuzz {

struct RunStats {
    uint64_t bytes_sent, bytes_read, frames, accepted_opens, overruns, frame_errors;
    uint64_t ticks; // the tick timer's zero events from start-up's end to the run's
};

// How the input comes: from libFuzzer, or replayed (the seed corpus, a
// reproducer). Replayed, every input runs under every reading of the UART
// (oracle.hpp); fuzzed, the real image's target runs the board model's own
// reading only, as four readings cost it more than four times its executions
// per second. The native target, cheap either way, runs every reading.
enum class Mode { Fuzzing, Replaying };

RunStats run_input(const uint8_t* data, size_t size, Mode mode);

} // namespace keldra::fuzz
