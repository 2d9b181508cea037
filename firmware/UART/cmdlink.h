// SPDX-License-Identifier: MIT
// Command frame receiver: 4-byte frames, [action][check, 24 bits, most significant
// byte first], handed to the registered callback. A frame is four bytes with no
// silence longer than FRAME_SILENCE_US between them; a partial frame on a line
// that falls silent for longer is dropped (at the latest FRAME_GIVE_UP_MS after
// its last byte), and the next byte starts a new frame.
#pragma once

#include <stdint.h>

inline constexpr uint32_t FRAME_SILENCE_US = 1750;
inline constexpr uint32_t FRAME_GIVE_UP_MS = 20;

extern "C" {

typedef void (*uart_rx_callback_t)(uint8_t action, uint32_t check);

void uart_set_rx_callback(uart_rx_callback_t callback);
void cmdlink_init(void);
void UART0_IRQHandler(void);

} // extern "C"
