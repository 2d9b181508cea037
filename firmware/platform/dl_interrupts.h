// Cortex-M0+ interrupt controller operations and the device's interrupt numbers.
#pragma once

#include "dl_access.h"

typedef enum : int32_t {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    GROUP0_INT_IRQn = 0,
    GPIOA_INT_IRQn = 1,
    TIMG8_INT_IRQn = 2,
    ADC0_INT_IRQn = 4,
    SPI0_INT_IRQn = 9,
    UART0_INT_IRQn = mspm0::irq::UART0_INT,
    TIMG14_INT_IRQn = mspm0::irq::TIMG14_INT,
    TIMA0_INT_IRQn = 18,
    I2C0_INT_IRQn = 24,
    DMA_INT_IRQn = 31,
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
    if (IRQn >= 0) keldra::reg::write32(mspm0::nvic::ISER, 1u << (uint32_t(IRQn) & 0x1Fu));
}

inline void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    if (IRQn >= 0) {
        const uint32_t n = uint32_t(IRQn);
        keldra::dl::set_priority_byte(mspm0::nvic::IPR0 + 4u * (n >> 2), n & 3u, priority);
    } else {
        // System handlers 8..15 live in SHPR2 (SVCall) and SHPR3 (PendSV, SysTick).
        const uint32_t exc = uint32_t(IRQn + 16);
        if (exc >= 8)
            keldra::dl::set_priority_byte(mspm0::scb::SHPR2 + 4u * ((exc - 8) >> 2), exc & 3u,
                                          priority);
    }
}

} // extern "C"
