// SPDX-License-Identifier: MIT
// The motor driver's three control lines on GPIOA.
#pragma once

#include <stdint.h>

inline constexpr uint32_t MOTOR_PIN_ENABLE = 0x04u; // PA2
inline constexpr uint32_t MOTOR_PIN_OPEN = 0x10u;   // PA4
inline constexpr uint32_t MOTOR_PIN_CLOSE = 0x40u;  // PA6
inline constexpr uint32_t MOTOR_PINS_ALL = MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN | MOTOR_PIN_CLOSE;
