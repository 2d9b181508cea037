// The firmware compiled for the host (the keldra_native_firmware library): its
// interfaces and check window, its main under the name the library gives it,
// and a restart of its module state as the C start-up leaves it.
#pragma once

#include "Motor_Control/motor_control.h"
#include "Motor_Control/motor_state.h"
#include "UART/cmdlink.h"
#include "empty.h"
#include "ti_msp_dl_config.h"

// The check window the library was built with.
#include "check_window.h"

// The firmware's main: the library compiles it under this name, so that the
// program linking it keeps its own main.
extern "C" int keldra_firmware_main(void);

namespace keldra::native {

// Every file-scope variable of the firmware's sources back to its start-up
// value (zero, or its initializer), as after a reset of the chip.
void restart_firmware_state();
// How many bytes of an unfinished frame the receiver holds.
unsigned receiver_held_bytes();

} // namespace keldra::native
