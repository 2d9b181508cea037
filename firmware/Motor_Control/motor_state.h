// The sequencer's state. Only motor_control.cpp touches it on the chip; the
// native tests set and read it through these names.
#pragma once

#include "motor_control.h"

extern "C" {

// Declarations with no initializer: the check misreads extern declarations in
// headers.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern uint32_t motorTimer;     // ticks left in the current drive or hold
extern MotorState_t motorState; // what the sequencer is doing
extern bool pendingClose;       // an open-then-close waits for its opening drive to end
// NOLINTEND(bugprone-dynamic-static-initializers)

} // extern "C"
