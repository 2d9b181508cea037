// SPDX-License-Identifier: MIT
// The firmware compiled for the host (the keldra_native_firmware library): its
// interfaces and check window, its main under the name the library gives it,
// and a restart of its module state as the C start-up leaves it.
#pragma once

#include "Motor_Control/motor_control.h"
#include "UART/cmdlink.h"
#include "empty.h"
#include "ti_msp_dl_config.h"

// The check window the library was built with.
#include "check_window.h"

// The firmware's main: the library compiles it under this name, so that the
// program linking it keeps its own main.
extern "C" int keldra_firmware_main(void);

#include "firmware_state.hpp"
#include "motor_state.h"
#include "receiver_state.h"

namespace keldra::native {

using host::receiver_held_bytes;

} // namespace keldra::native
