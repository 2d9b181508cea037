// SPDX-License-Identifier: MIT
// The sequencer as the native build compiles it (motor_state.cpp), with its state
// for the native tests to set and read.
#pragma once

#include <stdint.h>

#include "Motor_Control/motor_control.h"

namespace keldra::host {

uint32_t& motor_timer();     // ticks left in the current drive or hold
MotorState_t& motor_state(); // what the sequencer is doing
bool& pending_close();       // an open-then-close waits for its opening drive to end

} // namespace keldra::host
