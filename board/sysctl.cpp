// SYSCTL: the clock settings; always powered.
#include "board_impl.hpp"

#include "mspm0c110x_regs.h"

namespace keldra::board {

namespace sy = mspm0::sysctl;

uint32_t BoardImpl::mclk_hz() const {
    const bool low = (sysosccfg & sy::SYSOSCCFG_FREQ_MASK) == sy::SYSOSCCFG_FREQ_4M;
    const uint32_t sysosc = low ? mspm0::SYSOSC_4M_HZ : mspm0::SYSOSC_BASE_HZ;
    return sysosc / ((mclkcfg & sy::MCLKCFG_MDIV_MASK) + 1);
}

// Integer for every setting: the oscillator divides 24 MHz evenly and MDIV is whole.
uint32_t BoardImpl::cpu_cycle_length() const {
    const bool low = (sysosccfg & sy::SYSOSCCFG_FREQ_MASK) == sy::SYSOSCCFG_FREQ_4M;
    const uint32_t per_osc_cycle = low ? CYCLES_PER_SECOND / mspm0::SYSOSC_4M_HZ : 1;
    return per_osc_cycle * ((mclkcfg & sy::MCLKCFG_MDIV_MASK) + 1);
}

uint32_t BoardImpl::sysctl_read(uint32_t offset) const {
    switch (offset) {
    case sy::SYSOSCCFG:
        return sysosccfg;
    case sy::MCLKCFG:
        return mclkcfg;
    case sy::BORTHRESHOLD:
        return borthreshold;
    default:
        return 0;
    }
}

void BoardImpl::sysctl_write(uint32_t offset, uint32_t value) {
    timer.clock_changing();
    switch (offset) {
    case sy::SYSOSCCFG:
        sysosccfg = value;
        break;
    case sy::MCLKCFG:
        mclkcfg = value;
        break;
    case sy::BORTHRESHOLD:
        borthreshold = value;
        break;
    default:
        break;
    }
    timer.clock_changed();
    uart.clock_changed();
}

} // namespace keldra::board
