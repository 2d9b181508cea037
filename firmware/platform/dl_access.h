// SPDX-License-Identifier: MIT
// Peripheral handles and the helpers the device layer's operations share.
#pragma once

#include <stdint.h>

#include "core_intrinsics.h"
#include "mspm0c110x_regs.h"
#include "reg_access.h"

// Opaque register blocks: a handle's value is the block's base address.
struct GPIO_Regs;
struct GPTIMER_Regs;
struct UART_Regs;

#define GPIOA ((GPIO_Regs*)mspm0::gpio::GPIOA_BASE)
#define TIMG14 ((GPTIMER_Regs*)mspm0::timer::TIMG14_BASE)
#define UART0 ((UART_Regs*)mspm0::uart::UART0_BASE)

namespace keldra::dl {

template <typename Regs> inline uint32_t base(Regs* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}

template <typename Regs> inline uint32_t read(Regs* block, uint32_t offset) {
    return reg::read32(base(block), offset);
}

template <typename Regs> inline uint32_t read_unshared(Regs* block, uint32_t offset) {
    return reg::read32_unshared(base(block), offset);
}

template <typename Regs> inline void write(Regs* block, uint32_t offset, uint32_t value) {
    reg::write32(base(block), offset, value);
}

template <typename Regs>
[[gnu::always_inline]] inline void set_bits(Regs* block, uint32_t offset, uint32_t bits) {
    write(block, offset, read(block, offset) | bits);
}

template <typename Regs>
[[gnu::always_inline]] inline void update_field(Regs* block, uint32_t offset, uint32_t mask,
                                                uint32_t value) {
    write(block, offset, (read(block, offset) & ~mask) | (value & mask));
}

// Power and reset go through the block every powered peripheral has.
template <typename Regs> inline void reset(Regs* block) {
    write(block, mspm0::gprcm::RSTCTL,
          mspm0::gprcm::RSTCTL_KEY | mspm0::gprcm::RSTCTL_RESETSTKYCLR |
              mspm0::gprcm::RSTCTL_RESETASSERT);
}

template <typename Regs> inline void enable_power(Regs* block) {
    write(block, mspm0::gprcm::PWREN, mspm0::gprcm::PWREN_KEY | mspm0::gprcm::PWREN_ENABLE);
}

} // namespace keldra::dl
