// Command frame receiver: each UART0 receive interrupt reads one 4-byte frame,
// [action][check, 24 bits, most significant byte first], and hands it to the
// registered callback.
#pragma once

#include <stdint.h>

extern "C" {

typedef void (*uart_rx_callback_t)(uint8_t action, uint32_t check);

void uart_set_rx_callback(uart_rx_callback_t callback);
void cmdlink_init(void);
void UART0_IRQHandler(void);

} // extern "C"
