// SPDX-License-Identifier: MIT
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

// A register as a small offset (0..124) from the start of its 128-byte region,
// so that the accesses of one function to neighbouring registers share one
// address literal and use the load/store immediate offset. The empty asm hides
// the region's address from the optimiser, which would otherwise fold it back
// into a separate literal for every register.
[[gnu::always_inline]] inline uint32_t hidden(uint32_t address) {
    asm("" : "+r"(address));
    return address;
}

// A constant record read through its address at run time, not folded away.
template <typename T> [[gnu::always_inline]] inline const T* hidden_pointer(const T* address) {
    asm("" : "+r"(address));
    return address;
}

[[gnu::always_inline]] inline volatile uint32_t* at(uint32_t base, uint32_t offset) {
    const uint32_t region = hidden(base + (offset & ~0x7Fu));
    return reinterpret_cast<volatile uint32_t*>(region + (offset & 0x7Fu));
}

[[gnu::always_inline]] inline uint32_t read32(uint32_t base, uint32_t offset) {
    return *at(base, offset);
}

[[gnu::always_inline]] inline void write32(uint32_t base, uint32_t offset, uint32_t value) {
    *at(base, offset) = value;
}

// A read whose address is hidden on its own, so that the compiler does not keep
// it for the function's later accesses to the same region: a handler's first
// read would otherwise hold the region's address in a saved register, pushed
// and popped on every path, even those that never use it again.
[[gnu::always_inline]] inline uint32_t read32_unshared(uint32_t base, uint32_t offset) {
    uint32_t address = base + offset;
    asm volatile("" : "+r"(address));
    return *reinterpret_cast<volatile uint32_t*>(address);
}

} // namespace keldra::reg
