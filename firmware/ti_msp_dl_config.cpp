// SPDX-License-Identifier: MIT
#include "ti_msp_dl_config.h"

#include "Motor_Control/motor_pins.h"

static constexpr DL_TimerG_ClockConfig gTIMER_0ClockConfig = {
    .clockSel = DL_TIMER_CLOCK_BUSCLK,
    .divideRatio = DL_TIMER_CLOCK_DIVIDE_1,
    .prescale = 3,
};

static constexpr DL_TimerG_TimerConfig gTIMER_0TimerConfig = {
    .timerMode = DL_TIMER_TIMER_MODE_PERIODIC,
    .period = 59999,
    .startTimer = DL_TIMER_START,
    .genIntermInt = DL_TIMER_INTERM_INT_ENABLED,
    .counterVal = 0,
};

static constexpr DL_UART_Main_ClockConfig gUART_0ClockConfig = {
    .clockSel = DL_UART_CLOCK_BUSCLK,
    .divideRatio = DL_UART_CLOCK_DIVIDE_RATIO_1,
};

static constexpr DL_UART_Main_Config gUART_0Config = {
    .mode = DL_UART_MODE_NORMAL,
    .direction = DL_UART_DIRECTION_RX,
    .flowControl = DL_UART_FLOW_CONTROL_NONE,
    .parity = DL_UART_PARITY_NONE,
    .wordLength = DL_UART_WORD_LENGTH_8_BITS,
    .stopBits = DL_UART_STOP_BITS_ONE,
};

namespace {
constexpr uint32_t UART_0_IBRD = 39;
constexpr uint32_t UART_0_FBRD = 4; // in 64ths
constexpr uint32_t UART_0_OVERSAMPLING =
    mspm0::uart::oversampling_of(DL_UART_OVERSAMPLING_RATE_16X >> mspm0::uart::CTL0_HSE_SHIFT);
constexpr uint32_t POWER_UP_WAIT_CYCLES = 16;

// The clock tree as configured: oscillator at its base frequency, MCLK undivided,
// bus clock = MCLK.
constexpr uint32_t MCLK_HZ = mspm0::SYSOSC_BASE_HZ / (DL_SYSCTL_MCLK_DIVIDER_DISABLE + 1);
constexpr uint32_t BUSCLK_HZ = MCLK_HZ;
constexpr uint32_t TIMER_0_CONFIGURED_HZ =
    BUSCLK_HZ / (gTIMER_0ClockConfig.divideRatio + 1u) / (gTIMER_0ClockConfig.prescale + 1u);
constexpr uint64_t TIMER_0_CONFIGURED_PERIOD = uint64_t{gTIMER_0TimerConfig.period} + 1u;
constexpr uint32_t UART_0_CLOCK_HZ = BUSCLK_HZ / (gUART_0ClockConfig.divideRatio + 1u);

static_assert(MCLK_HZ == CPUCLK_FREQ, "the CPU runs at 24 MHz");
static_assert(BUSCLK_HZ %
                  ((gTIMER_0ClockConfig.divideRatio + 1u) * (gTIMER_0ClockConfig.prescale + 1u)) ==
              0);
static_assert(TIMER_0_CONFIGURED_HZ == TIMER_0_COUNT_HZ);
static_assert(TIMER_0_CONFIGURED_PERIOD == TIMER_0_PERIOD_COUNTS);
static_assert(uint64_t{TIMER_0_PERIOD_COUNTS} * 1000000u ==
                  uint64_t{MOTOR_TICK_US} * TIMER_0_COUNT_HZ,
              "one zero event every 10 ms");
static_assert(UART_0_RX_TIMEOUT_BITS <= mspm0::uart::RXTOSEL_MAX_BITS);
// baud = clock / (16 x (IBRD + FBRD/64)), exactly, with no rounding error.
static_assert(uint64_t{UART_0_CLOCK_HZ} * 64u ==
                  uint64_t{COMMAND_BAUD} * UART_0_OVERSAMPLING * (UART_0_IBRD * 64u + UART_0_FBRD),
              "38400 baud exactly from the bus clock");
static_assert(UART_0_FBRD < 64 && UART_0_IBRD <= mspm0::uart::IBRD_MASK);
} // namespace

void SYSCFG_DL_init(void) {
    SYSCFG_DL_initPower();
    SYSCFG_DL_GPIO_init();
    SYSCFG_DL_SYSCTL_init();
    SYSCFG_DL_TIMER_0_init();
    SYSCFG_DL_UART_0_init();
}

void SYSCFG_DL_initPower(void) {
    DL_GPIO_reset(GPIOA);
    DL_Timer_reset(TIMG14);
    DL_UART_reset(UART0);
    DL_GPIO_enablePower(GPIOA);
    DL_Timer_enablePower(TIMG14);
    DL_UART_enablePower(UART0);
    // No register of the three is written before they have had time to power up.
    DL_Common_delayCycles(POWER_UP_WAIT_CYCLES);
}

void SYSCFG_DL_GPIO_init(void) {
    static constexpr uint8_t unusedPinIndexes[] = {
        IOMUX_PINCM29, IOMUX_PINCM1,  IOMUX_PINCM12, IOMUX_PINCM17, IOMUX_PINCM18, IOMUX_PINCM23,
        IOMUX_PINCM24, IOMUX_PINCM25, IOMUX_PINCM26, IOMUX_PINCM27, IOMUX_PINCM28,
    };
    // Unrolled: every pin is a store at its own offset from the one pin-mux base,
    // shorter than a table and a loop.
#pragma GCC unroll 16
    for (const uint8_t pin : unusedPinIndexes) {
        DL_GPIO_initDigitalInputFeatures(pin, DL_GPIO_INVERSION_DISABLE, DL_GPIO_RESISTOR_PULL_UP,
                                         DL_GPIO_HYSTERESIS_DISABLE, DL_GPIO_WAKEUP_DISABLE);
    }
    DL_GPIO_initPeripheralInputFunction(IOMUX_PINCM19, mspm0::iomux::UART0_RX_PF);
    DL_GPIO_initDigitalOutput(IOMUX_PINCM3);
    DL_GPIO_initDigitalOutput(IOMUX_PINCM5);
    DL_GPIO_initDigitalOutput(IOMUX_PINCM7);
    // Low before the drivers come on, so no line is ever driven high here.
    DL_GPIO_clearPins(GPIOA, MOTOR_PINS_ALL);
    DL_GPIO_enableOutput(GPIOA, MOTOR_PINS_ALL);
}

void SYSCFG_DL_SYSCTL_init(void) {
    DL_SYSCTL_setBORThreshold(DL_SYSCTL_BOR_THRESHOLD_LEVEL_0);
    DL_SYSCTL_setSYSOSCFreq(DL_SYSCTL_SYSOSC_FREQ_BASE);
    DL_SYSCTL_setMCLKDivider(DL_SYSCTL_MCLK_DIVIDER_DISABLE);
}

void SYSCFG_DL_TIMER_0_init(void) {
    DL_Timer_setClockConfig(TIMER_0_INST, &gTIMER_0ClockConfig);
    DL_Timer_initTimerMode(TIMER_0_INST, &gTIMER_0TimerConfig);
    DL_Timer_enableInterrupt(TIMER_0_INST, DL_TIMER_INTERRUPT_ZERO_EVENT);
    __NVIC_SetPriority(TIMER_0_INST_INT_IRQN, 0);
    DL_Timer_enableClock(TIMER_0_INST);
}

void SYSCFG_DL_UART_0_init(void) {
    DL_UART_setClockConfig(UART_0_INST, &gUART_0ClockConfig);
    DL_UART_init(UART_0_INST, &gUART_0Config);
    DL_UART_setOversampling(UART_0_INST, DL_UART_OVERSAMPLING_RATE_16X);
    DL_UART_setBaudRateDivisor(UART_0_INST, UART_0_IBRD, UART_0_FBRD);
    DL_UART_enableInterrupt(UART_0_INST, DL_UART_INTERRUPT_RX | DL_UART_INTERRUPT_RX_TIMEOUT_ERROR |
                                             DL_UART_INTERRUPT_OVERRUN_ERROR);
    __NVIC_SetPriority(UART_0_INST_INT_IRQN, 1);
    DL_UART_enableFIFOs(UART_0_INST);
    DL_UART_setRXFIFOThreshold(UART_0_INST, DL_UART_RX_FIFO_LEVEL_FULL);
    DL_UART_setRXInterruptTimeout(UART_0_INST, UART_0_RX_TIMEOUT_BITS);
    DL_UART_enable(UART_0_INST);
}
