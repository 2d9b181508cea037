// SPDX-License-Identifier: MIT
// Register accessor of the native build: every access goes to the attached core
// model, which makes it a pre-emption point.
#pragma once

#include "host_port.h"

namespace keldra::reg {

inline uint32_t read32(uint32_t addr) { return keldra::host::core().read32(addr); }

inline void write32(uint32_t addr, uint32_t value) { keldra::host::core().write32(addr, value); }

// An address the optimiser must not fold (it matters only to the chip's code).
inline uint32_t hidden(uint32_t address) { return address; }

template <typename T> inline const T* hidden_pointer(const T* address) { return address; }

inline uint32_t read32(uint32_t base, uint32_t offset) { return read32(base + offset); }

inline uint32_t read32_unshared(uint32_t base, uint32_t offset) { return read32(base + offset); }

inline void write32(uint32_t base, uint32_t offset, uint32_t value) {
    write32(base + offset, value);
}

} // namespace keldra::reg
