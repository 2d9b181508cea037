// SPDX-License-Identifier: MIT
// The native firmware's module state as the C start-up leaves it.
#pragma once

namespace keldra::native {

// Every file-scope variable of the firmware's sources back to its start-up
// value (zero, or its initializer), as after a reset of the chip.
void restart_firmware_state();

} // namespace keldra::native
