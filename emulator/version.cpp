// The version of the Unicorn library the emulator runs on.
#include "emulator.hpp"

#include <unicorn/unicorn.h>

namespace keldra::emulator {

std::string unicorn_version() {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::string v = std::to_string(major) + "." + std::to_string(minor);
    // The library reports major and minor only; the patch level is the headers'.
    if (major == UC_VERSION_MAJOR && minor == UC_VERSION_MINOR)
        v += "." + std::to_string(UC_VERSION_PATCH);
    return v;
}

} // namespace keldra::emulator
