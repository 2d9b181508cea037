// SPDX-License-Identifier: MIT
// The receiver compiled for the host together with a read of its held bytes:
// its state is file-local to cmdlink.cpp, so for the native build the one unit
// that compiles it is this one (the chip's build compiles cmdlink.cpp itself).
#include "UART/cmdlink.cpp" // NOLINT(bugprone-suspicious-include): the unit is cmdlink.cpp

#include "receiver_state.h"

unsigned keldra::host::receiver_held_bytes() { return uart_rx_index; }
