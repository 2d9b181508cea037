// SPDX-License-Identifier: MIT
// GPIO and pin-mux operations.
#pragma once

#include "dl_access.h"

typedef enum : uint8_t {
    IOMUX_PINCM1 = 0,
    IOMUX_PINCM2,
    IOMUX_PINCM3,
    IOMUX_PINCM4,
    IOMUX_PINCM5,
    IOMUX_PINCM6,
    IOMUX_PINCM7,
    IOMUX_PINCM8,
    IOMUX_PINCM9,
    IOMUX_PINCM10,
    IOMUX_PINCM11,
    IOMUX_PINCM12,
    IOMUX_PINCM13,
    IOMUX_PINCM14,
    IOMUX_PINCM15,
    IOMUX_PINCM16,
    IOMUX_PINCM17,
    IOMUX_PINCM18,
    IOMUX_PINCM19,
    IOMUX_PINCM20,
    IOMUX_PINCM21,
    IOMUX_PINCM22,
    IOMUX_PINCM23,
    IOMUX_PINCM24,
    IOMUX_PINCM25,
    IOMUX_PINCM26,
    IOMUX_PINCM27,
    IOMUX_PINCM28,
    IOMUX_PINCM29,
} IOMUX_PINCM;
static_assert(IOMUX_PINCM29 + 1 == mspm0::iomux::PINCM_COUNT);

typedef enum : uint32_t {
    DL_GPIO_INVERSION_DISABLE = 0,
    DL_GPIO_INVERSION_ENABLE = mspm0::iomux::INV,
} DL_GPIO_INVERSION;

typedef enum : uint32_t {
    DL_GPIO_RESISTOR_NONE = 0,
    DL_GPIO_RESISTOR_PULL_UP = mspm0::iomux::PIPU,
    DL_GPIO_RESISTOR_PULL_DOWN = mspm0::iomux::PIPD,
} DL_GPIO_RESISTOR;

// The device layer's historical names: the value 0x80000 is PINCM.HYSTEN, which
// enables hysteresis (on the 5 V-tolerant open-drain pins only), whatever the
// enumerator DL_GPIO_HYSTERESIS_DISABLE says.
typedef enum : uint32_t {
    DL_GPIO_HYSTERESIS_ENABLE = 0,
    DL_GPIO_HYSTERESIS_DISABLE = mspm0::iomux::HYSTEN,
} DL_GPIO_HYSTERESIS;

typedef enum : uint32_t {
    DL_GPIO_WAKEUP_DISABLE = 0,
    DL_GPIO_WAKEUP_ENABLE = mspm0::iomux::WUEN,
} DL_GPIO_WAKEUP;

namespace keldra::dl {
// Every pin as an offset from the pin-mux base, so that the pins one function
// sets share one address literal.
[[gnu::always_inline]] inline void write_pincm(uint32_t pincmIndex, uint32_t word) {
    if (__builtin_constant_p(pincmIndex)) {
        reg::write32(mspm0::iomux::BASE, mspm0::iomux::pincm_offset(pincmIndex), word);
    } else {
        // A pin from a list: the index scaled onto the base, the rest of the
        // offset in the store.
        reg::write32(reg::hidden(mspm0::iomux::BASE) + mspm0::iomux::pincm_offset(pincmIndex) -
                         mspm0::iomux::pincm_offset(0),
                     mspm0::iomux::pincm_offset(0), word);
    }
}
} // namespace keldra::dl

extern "C" {

inline void DL_GPIO_reset(GPIO_Regs* gpio) { keldra::dl::reset(gpio); }
inline void DL_GPIO_enablePower(GPIO_Regs* gpio) { keldra::dl::enable_power(gpio); }

// One write to the set register: only the lines in `pins` change.
inline void DL_GPIO_setPins(GPIO_Regs* gpio, uint32_t pins) {
    keldra::dl::write(gpio, mspm0::gpio::DOUTSET31_0, pins);
}

inline void DL_GPIO_clearPins(GPIO_Regs* gpio, uint32_t pins) {
    keldra::dl::write(gpio, mspm0::gpio::DOUTCLR31_0, pins);
}

inline void DL_GPIO_enableOutput(GPIO_Regs* gpio, uint32_t pins) {
    keldra::dl::write(gpio, mspm0::gpio::DOESET31_0, pins);
}

inline void DL_GPIO_initDigitalInputFeatures(uint32_t pincmIndex, DL_GPIO_INVERSION inversion,
                                             DL_GPIO_RESISTOR internalResistor,
                                             DL_GPIO_HYSTERESIS hysteresis, DL_GPIO_WAKEUP wakeup) {
    using namespace mspm0::iomux;
    keldra::dl::write_pincm(pincmIndex, PF_GPIO | PC | INENA | inversion | internalResistor |
                                            hysteresis | wakeup);
}

inline void DL_GPIO_initPeripheralInputFunction(uint32_t pincmIndex, uint32_t function) {
    using namespace mspm0::iomux;
    keldra::dl::write_pincm(pincmIndex, (function & PF_MASK) | PC | INENA);
}

inline void DL_GPIO_initDigitalOutput(uint32_t pincmIndex) {
    using namespace mspm0::iomux;
    keldra::dl::write_pincm(pincmIndex, PF_GPIO | PC);
}

} // extern "C"
