// SPDX-License-Identifier: MIT
// Board configuration: peripheral power, pins, clocks, the motor tick timer
// and the command UART. Everything is fixed at build time.
#pragma once

#include <stdint.h>

#include "platform/device.h"

// What the configuration delivers, checked against its raw settings at compile time.
inline constexpr uint32_t CPUCLK_FREQ = 24000000u;
inline constexpr uint32_t MOTOR_TICK_US = 10000u;
inline constexpr uint32_t COMMAND_BAUD = 38400u;
// The motor tick timer counts at this rate; one tick period is this many counts.
inline constexpr uint32_t TIMER_0_COUNT_HZ = 6000000u;
inline constexpr uint32_t TIMER_0_PERIOD_COUNTS = 60000u;
// UART0 prompts a read of what waits in its receive FIFO after this many bit
// periods of a quiet line.
inline constexpr uint32_t UART_0_RX_TIMEOUT_BITS = mspm0::uart::RXTOSEL_MAX_BITS;

#define TIMER_0_INST TIMG14
#define TIMER_0_INST_IRQHandler TIMG14_IRQHandler
#define TIMER_0_INST_INT_IRQN TIMG14_INT_IRQn
#define UART_0_INST UART0
#define UART_0_INST_IRQHandler UART0_IRQHandler
#define UART_0_INST_INT_IRQN UART0_INT_IRQn

extern "C" {

void SYSCFG_DL_init(void);
void SYSCFG_DL_initPower(void);
void SYSCFG_DL_GPIO_init(void);
void SYSCFG_DL_SYSCTL_init(void);
void SYSCFG_DL_TIMER_0_init(void);
void SYSCFG_DL_UART_0_init(void);

} // extern "C"
