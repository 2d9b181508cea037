// Register accessor on the chip: a plain volatile load or store.
#pragma once

#include <stdint.h>

namespace keldra::reg {

[[gnu::always_inline]] inline uint32_t read32(uint32_t addr) {
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

[[gnu::always_inline]] inline void write32(uint32_t addr, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(addr) = value;
}

} // namespace keldra::reg
