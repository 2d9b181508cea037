// SPDX-License-Identifier: MIT
// Cortex-M0+ interrupt controller operations and the interrupt numbers keldra uses.
#pragma once

#include "dl_access.h"

// The interrupts keldra uses.
typedef enum : int32_t {
    UART0_INT_IRQn = mspm0::irq::UART0_INT,
    TIMG14_INT_IRQn = mspm0::irq::TIMG14_INT,
} IRQn_Type;

namespace keldra::dl {
// Priority registers hold four lines per word and take word accesses only.
inline void set_priority_byte(uint32_t word_addr, unsigned byte, uint32_t priority) {
    const unsigned shift = 8u * byte;
    const uint32_t value =
        (priority << (8u - mspm0::nvic::PRIO_BITS)) & mspm0::nvic::PRIO_BYTE_MASK;
    reg::write32(word_addr, (reg::read32(word_addr) & ~(0xFFu << shift)) | (value << shift));
}
} // namespace keldra::dl

extern "C" {

inline void __NVIC_EnableIRQ(IRQn_Type IRQn) {
    keldra::reg::write32(mspm0::nvic::ISER, 1u << (uint32_t(IRQn) & 0x1Fu));
}

// Pends the line as its peripheral would: its handler runs once, in turn.
inline void __NVIC_SetPendingIRQ(IRQn_Type IRQn) {
    keldra::reg::write32(mspm0::nvic::ISPR, 1u << (uint32_t(IRQn) & 0x1Fu));
}

inline void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    const uint32_t n = uint32_t(IRQn);
    keldra::dl::set_priority_byte(mspm0::nvic::IPR0 + 4u * (n >> 2), n & 3u, priority);
}

} // extern "C"
