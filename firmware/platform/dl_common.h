// SPDX-License-Identifier: MIT
// Busy waiting.
#pragma once

#include "dl_access.h"

extern "C" {

// Returns after `cycles` CPU cycles (a loop of four cycles per pass).
inline void DL_Common_delayCycles(uint32_t cycles) { keldra::core::delay_cycles(cycles); }

} // extern "C"
