// Runs one fuzz input on the native firmware and the board model, checking the
// invariants after every event; a broken invariant prints one line and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldra::fuzz {

struct RunStats {
    uint64_t bytes_sent, bytes_read, frames, accepted_opens, overruns, frame_errors;
};

RunStats run_input(const uint8_t* data, size_t size);

} // namespace keldra::fuzz
