// SPDX-License-Identifier: MIT
// The application: start-up sequence and the command handler.
#pragma once

#include <stdint.h>

// main's wait before it configures anything, in CPU cycles.
inline constexpr uint32_t START_UP_WAIT_CYCLES = 64000000;

extern "C" {

// Lower bound of the check window (outside it); set at build time, never written.
// A declaration with no initializer: the check misreads extern declarations in
// headers.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern uint32_t check_comparator;

// Receive callback: starts the movement an accepted frame's action names.
void handle_uart_message(uint8_t action, uint32_t check);

int main(void);

} // extern "C"
