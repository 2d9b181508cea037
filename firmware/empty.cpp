// SPDX-License-Identifier: MIT
#include "empty.h"

#include "Motor_Control/motor_control.h"
#include "UART/cmdlink.h"
#include "platform/device.h"
#include "ti_msp_dl_config.h"

// KELDRA_CHECK_COMPARATOR and KELDRA_CHECK_WINDOW_WIDTH, the deployment's settings.
#include "check_window.h"

namespace {
constexpr uint32_t CHECK_WINDOW_WIDTH = KELDRA_CHECK_WINDOW_WIDTH;

enum : uint8_t {
    ACTION_OPEN = 0,
    ACTION_CLOSE = 1,
    ACTION_OPEN_THEN_CLOSE = 2,
};
} // namespace

uint32_t check_comparator = KELDRA_CHECK_COMPARATOR;

// The check window is the values strictly between check_comparator and
// check_comparator + width (modulo 2^32). Anything else is dropped silently;
// the closing drive the receiver started stays in force.
void handle_uart_message(uint8_t action, uint32_t check) {
    const uint32_t lower = check_comparator;
    if (!(check > lower)) {
        return;
    }
    if (!(check < lower + CHECK_WINDOW_WIDTH)) {
        return;
    }
    // The two opening commands are tested first: they are the slower frames.
    if (action == ACTION_OPEN) {
        Motor_Open();
    } else if (action == ACTION_OPEN_THEN_CLOSE) {
        Motor_OpenThenClose();
    } else if (action == ACTION_CLOSE) {
        Motor_Close();
    }
}

int main(void) {
    const uint32_t cycles = START_UP_WAIT_CYCLES;
    DL_Common_delayCycles(cycles);
    SYSCFG_DL_init();
    Motor_init();
    uart_set_rx_callback(handle_uart_message);
    cmdlink_init();
    Motor_Close();
    DL_SYSCTL_enableSleepOnExit();
    // From here on only the sleep loop runs, which needs no stack: every
    // interrupt nests from the top of SRAM.
    keldra::core::release_thread_stack();
    while (1) {
        __WFI();
    }
}
