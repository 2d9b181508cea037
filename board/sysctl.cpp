// SPDX-License-Identifier: MIT
// SYSCTL: the clock settings; always powered.
#include "board_impl.hpp"

namespace keldra::board {

namespace sy = reg::sysctl;

uint32_t SysctlModel::mclk_hz() const {
    const bool low = (sysosccfg_ & sy::SYSOSCCFG_FREQ_MASK) == sy::SYSOSCCFG_FREQ_4M;
    const uint32_t sysosc = low ? sy::SYSOSC_4M_HZ : sy::SYSOSC_BASE_HZ;
    return sysosc / ((mclkcfg_ & sy::MCLKCFG_MDIV_MASK) + 1);
}

// Integer for every setting: the oscillator divides 24 MHz evenly and MDIV is whole.
uint32_t SysctlModel::cpu_cycle_length() const {
    const bool low = (sysosccfg_ & sy::SYSOSCCFG_FREQ_MASK) == sy::SYSOSCCFG_FREQ_4M;
    const uint32_t per_osc_cycle = low ? CYCLES_PER_SECOND / sy::SYSOSC_4M_HZ : 1;
    return per_osc_cycle * ((mclkcfg_ & sy::MCLKCFG_MDIV_MASK) + 1);
}

uint32_t SysctlModel::read(uint32_t offset) const {
    switch (offset) {
    case sy::SYSOSCCFG:
        return sysosccfg_;
    case sy::MCLKCFG:
        return mclkcfg_;
    default:
        return borthreshold_;
    }
}

void SysctlModel::write(uint32_t offset, uint32_t value) {
    const uint32_t before = cpu_cycle_length();
    switch (offset) {
    case sy::SYSOSCCFG:
        sysosccfg_ = value;
        break;
    case sy::MCLKCFG:
        mclkcfg_ = value;
        break;
    default:
        borthreshold_ = value;
        break;
    }
    if (cpu_cycle_length() != before) clock(cpu_cycle_length());
}

} // namespace keldra::board
