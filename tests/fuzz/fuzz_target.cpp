// SPDX-License-Identifier: MIT
// libFuzzer entry: one input is one schedule for the sending device.
#include <cstddef>
#include <cstdint>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    keldra::fuzz::run_input(data, size, keldra::fuzz::Mode::Fuzzing);
    return 0;
}
