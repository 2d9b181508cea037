// Register accessor of the native build: every access goes to the attached core
// model, which makes it a pre-emption point.
#pragma once

#include "host_port.h"

namespace keldra::reg {

inline uint32_t read32(uint32_t addr) { return keldra::host::core().read32(addr); }

inline void write32(uint32_t addr, uint32_t value) { keldra::host::core().write32(addr, value); }

} // namespace keldra::reg
