// SPDX-License-Identifier: MIT
// The real firmware image on the emulator and the board model, for fuzzing:
// started once, and every input played from the moment after start-up with the
// same checks as the native fuzz target's (oracle.hpp), plus no fault and no
// stack overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "harness.hpp"
#include "readings.hpp"

namespace keldra::fuzz {

class ImageTarget {
  public:
    explicit ImageTarget(const std::string& elf); // throws when the image cannot run
    ~ImageTarget();
    ImageTarget(const ImageTarget&) = delete;
    ImageTarget& operator=(const ImageTarget&) = delete;

    // From now on each translated block that runs counts one in
    // counters[halfword of its start address % n].
    void count_blocks(uint8_t* counters, size_t n);
    // Under every reading of the UART (oracle.hpp), or the board model's own.
    RunStats run(const uint8_t* data, size_t size, bool every_reading);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace keldra::fuzz
