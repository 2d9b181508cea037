// SPDX-License-Identifier: MIT
// General-purpose timer operations (TIMG14).
#pragma once

#include "dl_access.h"

typedef enum : uint8_t {
    DL_TIMER_CLOCK_BUSCLK = mspm0::timer::CLKSEL_BUSCLK,
    DL_TIMER_CLOCK_MFCLK = mspm0::timer::CLKSEL_MFCLK,
    DL_TIMER_CLOCK_LFCLK = mspm0::timer::CLKSEL_LFCLK,
} DL_TIMER_CLOCK;

typedef enum : uint8_t {
    DL_TIMER_CLOCK_DIVIDE_1 = 0,
    DL_TIMER_CLOCK_DIVIDE_2,
    DL_TIMER_CLOCK_DIVIDE_3,
    DL_TIMER_CLOCK_DIVIDE_4,
    DL_TIMER_CLOCK_DIVIDE_5,
    DL_TIMER_CLOCK_DIVIDE_6,
    DL_TIMER_CLOCK_DIVIDE_7,
    DL_TIMER_CLOCK_DIVIDE_8,
} DL_TIMER_CLOCK_DIVIDE;

namespace keldra::dl {
constexpr uint32_t ctrctl_mode(uint32_t count_mode, uint32_t repeat) {
    return (count_mode << mspm0::timer::CTRCTL_CM_SHIFT) |
           (repeat << mspm0::timer::CTRCTL_REPEAT_SHIFT);
}
} // namespace keldra::dl

// Counter control bits: count direction and reload behaviour.
typedef enum : uint8_t {
    DL_TIMER_TIMER_MODE_ONE_SHOT = keldra::dl::ctrctl_mode(0, 0),
    DL_TIMER_TIMER_MODE_PERIODIC = keldra::dl::ctrctl_mode(0, 1),
    DL_TIMER_TIMER_MODE_ONE_SHOT_UP_DOWN = keldra::dl::ctrctl_mode(1, 0),
    DL_TIMER_TIMER_MODE_PERIODIC_UP_DOWN = keldra::dl::ctrctl_mode(1, 1),
    DL_TIMER_TIMER_MODE_ONE_SHOT_UP = keldra::dl::ctrctl_mode(2, 0),
    DL_TIMER_TIMER_MODE_PERIODIC_UP = keldra::dl::ctrctl_mode(2, 1),
} DL_TIMER_TIMER_MODE;

typedef enum : uint8_t {
    DL_TIMER_STOP = 0,
    DL_TIMER_START = mspm0::timer::CTRCTL_EN,
} DL_TIMER;

// Capture/compare unit 0: compare mode (its event may be used) or capture mode.
typedef enum : uint32_t {
    DL_TIMER_INTERM_INT_ENABLED = 0,
    DL_TIMER_INTERM_INT_DISABLED = mspm0::timer::CCCTL_COC,
} DL_TIMER_INTERM_INT;

// The index register's whole word: no narrowing on the read.
typedef enum : uint32_t {
    DL_TIMER_IIDX_NONE = 0,
    DL_TIMER_IIDX_ZERO = 1,
    DL_TIMER_IIDX_LOAD = 2,
    DL_TIMER_IIDX_CC0_DN = 5,
    DL_TIMER_IIDX_CC1_DN = 6,
    DL_TIMER_IIDX_CC0_UP = 9,
    DL_TIMER_IIDX_CC1_UP = 10,
} DL_TIMER_IIDX;

inline constexpr uint32_t DL_TIMER_INTERRUPT_ZERO_EVENT = mspm0::timer::INT_ZERO;
inline constexpr uint32_t DL_TIMER_INTERRUPT_LOAD_EVENT = mspm0::timer::INT_LOAD;
inline constexpr uint32_t DL_TIMER_INTERRUPT_CC0_DN_EVENT = mspm0::timer::INT_CCD0;

typedef struct {
    DL_TIMER_CLOCK clockSel;
    DL_TIMER_CLOCK_DIVIDE divideRatio;
    uint8_t prescale;
} DL_Timer_ClockConfig;
typedef DL_Timer_ClockConfig DL_TimerG_ClockConfig;

typedef struct {
    DL_TIMER_TIMER_MODE timerMode;
    uint32_t period;
    DL_TIMER startTimer;
    DL_TIMER_INTERM_INT genIntermInt;
    uint32_t counterVal;
} DL_Timer_TimerConfig;
typedef DL_Timer_TimerConfig DL_TimerG_TimerConfig;

// The operations that take a configuration record read it where it lies in
// flash: the record's address is hidden from the optimiser, which would
// otherwise fold the record's values into the caller and drop the record.
extern "C" {

inline void DL_Timer_reset(GPTIMER_Regs* gptimer) { keldra::dl::reset(gptimer); }
inline void DL_Timer_enablePower(GPTIMER_Regs* gptimer) { keldra::dl::enable_power(gptimer); }

[[gnu::always_inline]] inline void DL_Timer_setClockConfig(GPTIMER_Regs* gptimer,
                                                           const DL_Timer_ClockConfig* config) {
    config = keldra::reg::hidden_pointer(config);
    using namespace mspm0::timer;
    keldra::dl::write(gptimer, CLKSEL, config->clockSel);
    keldra::dl::write(gptimer, CLKDIV, config->divideRatio & CLKDIV_RATIO_MASK);
    keldra::dl::write(gptimer, CPS, config->prescale);
}

// The counter starts from the load value when enabled (CVAE = 0).
[[gnu::always_inline]] inline void DL_Timer_initTimerMode(GPTIMER_Regs* gptimer,
                                                          const DL_Timer_TimerConfig* config) {
    config = keldra::reg::hidden_pointer(config);
    using namespace mspm0::timer;
    keldra::dl::write(gptimer, LOAD, config->period);
    keldra::dl::write(gptimer, CC_01_0, config->counterVal);
    keldra::dl::write(gptimer, CCCTL_01_0, config->genIntermInt);
    keldra::dl::write(gptimer, CTRCTL, uint32_t{config->timerMode} | config->startTimer);
}

inline void DL_Timer_enableInterrupt(GPTIMER_Regs* gptimer, uint32_t interruptMask) {
    keldra::dl::set_bits(gptimer, mspm0::cpu_int::IMASK, interruptMask);
}

inline void DL_Timer_clearInterruptStatus(GPTIMER_Regs* gptimer, uint32_t interruptMask) {
    keldra::dl::write(gptimer, mspm0::cpu_int::ICLR, interruptMask);
}

// Capture/compare register 0 of the pair CC_01 (the only one used here).
inline void DL_Timer_setCaptureCompareValue0(GPTIMER_Regs* gptimer, uint32_t value) {
    keldra::dl::write(gptimer, mspm0::timer::CC_01_0, value);
}

inline uint32_t DL_Timer_getCaptureCompareValue0(GPTIMER_Regs* gptimer) {
    return keldra::dl::read(gptimer, mspm0::timer::CC_01_0);
}

inline void DL_Timer_enableClock(GPTIMER_Regs* gptimer) {
    keldra::dl::write(gptimer, mspm0::timer::CCLKCTL, mspm0::timer::CCLKCTL_CLKEN);
}

inline bool DL_Timer_isRunning(GPTIMER_Regs* gptimer) {
    return (keldra::dl::read(gptimer, mspm0::timer::CTRCTL) & mspm0::timer::CTRCTL_EN) != 0;
}

inline void DL_Timer_startCounter(GPTIMER_Regs* gptimer) {
    keldra::dl::set_bits(gptimer, mspm0::timer::CTRCTL, mspm0::timer::CTRCTL_EN);
}

inline uint32_t DL_Timer_getTimerCount(GPTIMER_Regs* gptimer) {
    return keldra::dl::read(gptimer, mspm0::timer::CTR);
}

// Reading the index acknowledges that interrupt.
inline DL_TIMER_IIDX DL_Timer_getPendingInterrupt(GPTIMER_Regs* gptimer) {
    return static_cast<DL_TIMER_IIDX>(keldra::dl::read(gptimer, mspm0::cpu_int::IIDX));
}

} // extern "C"
