// SPDX-License-Identifier: MIT
// The sequencer compiled for the host together with a view of its state: the
// state is file-local to motor_control.cpp, so for the native build the one unit
// that compiles it is this one (the chip's build compiles motor_control.cpp itself).
#include "Motor_Control/motor_control.cpp" // NOLINT(bugprone-suspicious-include): the unit is motor_control.cpp

#include "motor_state.h"

uint32_t& keldra::host::motor_timer() { return motorTimer; }
MotorState_t& keldra::host::motor_state() { return motorState; }
bool& keldra::host::pending_close() { return pendingClose; }
