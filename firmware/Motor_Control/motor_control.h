// SPDX-License-Identifier: MIT
// Motor sequencer: timed drives of the motor on the 10 ms motor tick. The tick
// timer's interrupt is this module's; its one other use, the receiver's deadline,
// goes through tick_deadline.h.
#pragma once

#include <stdint.h>

#include "motor_pins.h"

typedef enum : uint8_t {
    MOTOR_IDLE = 0,
    MOTOR_OPENING = 1,
    MOTOR_WAITING = 2,
    MOTOR_CLOSING = 3,
} MotorState_t;

extern "C" {

void Motor_init(void);
void Motor_Open(void);
void Motor_Close(void);
void Motor_OpenThenClose(void);
void TIMG14_IRQHandler(void);

} // extern "C"
