// SPDX-License-Identifier: MIT
// The native firmware's module state, kept as the program loaded it and put
// back on request (firmware_state.ld gathers it).
#include "firmware_state.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" unsigned char keldra_firmware_state_start[], keldra_firmware_state_end[];

namespace keldra::native {
namespace {

// Byte by byte through volatile accesses and without address checks: the
// range holds sanitizer red zones between the variables, and a copy call
// would be checked as one access.
[[gnu::no_sanitize_address]] void copy_bytes(volatile unsigned char* to,
                                             const volatile unsigned char* from, size_t n) {
    for (size_t i = 0; i < n; ++i)
        to[i] = from[i];
}

size_t state_bytes() {
    return reinterpret_cast<uintptr_t>(keldra_firmware_state_end) -
           reinterpret_cast<uintptr_t>(keldra_firmware_state_start);
}

// Taken before main, when no firmware code has run yet (the firmware has no
// static constructors). Running out of memory that early ends the program.
// NOLINTNEXTLINE(cert-err58-cpp)
const std::vector<unsigned char> AT_START_UP = [] {
    std::vector<unsigned char> image(state_bytes());
    copy_bytes(image.data(), keldra_firmware_state_start, image.size());
    return image;
}();

} // namespace

void restart_firmware_state() {
    if (AT_START_UP.empty()) {
        // About to abort: a failed write has nowhere to be reported.
        (void)std::fputs("keldra native: the firmware's state was not gathered "
                         "(linked without firmware_state.ld?)\n",
                         stderr);
        std::abort();
    }
    copy_bytes(keldra_firmware_state_start, AT_START_UP.data(), AT_START_UP.size());
}

} // namespace keldra::native
