// SPDX-License-Identifier: MIT
// How keldra's board is wired: which GPIOA pins drive the motor driver's
// enable, open and close inputs, which pin carries UART0's receive line, and
// which NVIC lines the peripherals' interrupts reach. This is the board's own
// description; a native test checks that the firmware's pin masks and pin-mux
// choices match it. board.cpp connects the models by it.
#pragma once

namespace keldra::board::wiring {

inline constexpr unsigned MOTOR_ENABLE_PIN = 2; // PA2 (PINCM3)
inline constexpr unsigned MOTOR_OPEN_PIN = 4;   // PA4 (PINCM5)
inline constexpr unsigned MOTOR_CLOSE_PIN = 6;  // PA6 (PINCM7)
// UART0 RX on PA18: pin-mux register PINCM19, zero-based index 18.
inline constexpr unsigned UART0_RX_PINCM = 18;
// Interrupt lines (Confirmed: SLASF90B Table 8-6).
inline constexpr unsigned UART0_IRQ = 15;
inline constexpr unsigned TIMG14_IRQ = 16;

} // namespace keldra::board::wiring
