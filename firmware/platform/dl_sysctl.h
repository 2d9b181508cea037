// SPDX-License-Identifier: MIT
// System control: brown-out threshold, oscillator, main clock, sleep-on-exit.
#pragma once

#include "dl_access.h"

typedef enum : uint32_t {
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_0 = 0,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_1 = 1,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_2 = 2,
    DL_SYSCTL_BOR_THRESHOLD_LEVEL_3 = 3,
} DL_SYSCTL_BOR_THRESHOLD_LEVEL;

typedef enum : uint32_t {
    DL_SYSCTL_SYSOSC_FREQ_BASE = mspm0::sysctl::SYSOSCCFG_FREQ_BASE,
    DL_SYSCTL_SYSOSC_FREQ_4M = mspm0::sysctl::SYSOSCCFG_FREQ_4M,
} DL_SYSCTL_SYSOSC_FREQ;

typedef enum : uint32_t {
    DL_SYSCTL_MCLK_DIVIDER_DISABLE = 0,
    DL_SYSCTL_MCLK_DIVIDER_2,
    DL_SYSCTL_MCLK_DIVIDER_3,
    DL_SYSCTL_MCLK_DIVIDER_4,
    DL_SYSCTL_MCLK_DIVIDER_5,
    DL_SYSCTL_MCLK_DIVIDER_6,
    DL_SYSCTL_MCLK_DIVIDER_7,
    DL_SYSCTL_MCLK_DIVIDER_8,
    DL_SYSCTL_MCLK_DIVIDER_9,
    DL_SYSCTL_MCLK_DIVIDER_10,
    DL_SYSCTL_MCLK_DIVIDER_11,
    DL_SYSCTL_MCLK_DIVIDER_12,
    DL_SYSCTL_MCLK_DIVIDER_13,
    DL_SYSCTL_MCLK_DIVIDER_14,
    DL_SYSCTL_MCLK_DIVIDER_15,
    DL_SYSCTL_MCLK_DIVIDER_16,
} DL_SYSCTL_MCLK_DIVIDER;

namespace keldra::dl {
// As offsets from the block's base: registers in one region share an address.
inline uint32_t sysctl_read(uint32_t offset) { return reg::read32(mspm0::sysctl::BASE, offset); }
inline void sysctl_write(uint32_t offset, uint32_t v) {
    reg::write32(mspm0::sysctl::BASE, offset, v);
}
} // namespace keldra::dl

extern "C" {

inline void DL_SYSCTL_setBORThreshold(DL_SYSCTL_BOR_THRESHOLD_LEVEL thresholdLevel) {
    using namespace mspm0::sysctl;
    keldra::dl::sysctl_write(BORTHRESHOLD, thresholdLevel & BORTHRESHOLD_LEVEL_MASK);
}

inline void DL_SYSCTL_setSYSOSCFreq(DL_SYSCTL_SYSOSC_FREQ freq) {
    using namespace mspm0::sysctl;
    keldra::dl::sysctl_write(SYSOSCCFG,
                             (keldra::dl::sysctl_read(SYSOSCCFG) & ~SYSOSCCFG_FREQ_MASK) |
                                 (freq & SYSOSCCFG_FREQ_MASK));
}

inline void DL_SYSCTL_setMCLKDivider(DL_SYSCTL_MCLK_DIVIDER divider) {
    using namespace mspm0::sysctl;
    keldra::dl::sysctl_write(MCLKCFG, (keldra::dl::sysctl_read(MCLKCFG) & ~MCLKCFG_MDIV_MASK) |
                                          (divider & MCLKCFG_MDIV_MASK));
}

// Read-modify-write of the core's system control register.
inline void DL_SYSCTL_enableSleepOnExit(void) {
    keldra::reg::write32(mspm0::scb::SCR,
                         keldra::reg::read32(mspm0::scb::SCR) | mspm0::scb::SCR_SLEEPONEXIT);
}

} // extern "C"
