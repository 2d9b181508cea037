#include "cmdlink.h"

#include "Motor_Control/motor_control.h"
#include "platform/device.h"

namespace {
constexpr uint8_t FRAME_BYTES = 4;
} // namespace

static uart_rx_callback_t uart_rx_callback;
static uint8_t uart_rx_buffer[FRAME_BYTES];
static uint8_t uart_rx_index;

void uart_set_rx_callback(uart_rx_callback_t callback) { uart_rx_callback = callback; }

void cmdlink_init(void) { __NVIC_EnableIRQ(UART0_INT_IRQn); }

// Every interrupt closes first, whatever the frame turns out to be. The receive
// interrupt comes only with a full FIFO, so four entries are waiting; they are
// read before the callback is looked at so that they always leave the FIFO.
void UART0_IRQHandler(void) {
    Motor_Close();
    if (DL_UART_getPendingInterrupt(UART0) != DL_UART_IIDX_RX) {
        return;
    }
    for (uart_rx_index = 0; uart_rx_index < FRAME_BYTES; uart_rx_index++) {
        uart_rx_buffer[uart_rx_index] = DL_UART_receiveData(UART0);
    }
    const uint8_t action = uart_rx_buffer[0];
    const uint32_t check = (uint32_t{uart_rx_buffer[1]} << 16) |
                           (uint32_t{uart_rx_buffer[2]} << 8) | uint32_t{uart_rx_buffer[3]};
    const uart_rx_callback_t callback = uart_rx_callback;
    if (callback == nullptr) {
        return;
    }
    callback(action, check);
}
