// SPDX-License-Identifier: MIT
// The system's serial speeds (termios) and the bauds they stand for, for the
// sender's port and for the emulated link's pseudo-terminal alike.
#pragma once

#include <cstdint>
#include <termios.h>

namespace keldra::cmdline {

// The termios speed for a baud, or 0 (B0) when the system has none for it.
speed_t speed_for(uint32_t baud);

// The baud a termios speed stands for, or 0 for B0 and speeds not in the table.
uint32_t baud_of(speed_t speed);

} // namespace keldra::cmdline
