// SPDX-License-Identifier: MIT
// Compiled for the chip only to inspect the code the device layer produces: a
// port write must be exactly one store, with no read of the port.
#include "platform/dl_gpio.h"

extern "C" void probe_set_pins(void) { DL_GPIO_setPins(GPIOA, 0x14); }
