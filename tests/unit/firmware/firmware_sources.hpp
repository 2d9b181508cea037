// The firmware's translation units, compiled into the test so that it can see
// and reset their module state. Every native firmware test includes this
// header once, and only this one, for the firmware sources.
#pragma once

#include "Motor_Control/motor_control.cpp"
#include "UART/cmdlink.cpp"
#include "empty.cpp"
#include "ti_msp_dl_config.cpp"

namespace keldra::test {

// Start-up values of every file-scope variable, as the C start-up gives them.
inline void reset_module_state() {
    motorTimer = 0;
    motorState = MOTOR_IDLE;
    pendingClose = false;
    uart_rx_callback = nullptr;
    for (uint8_t& b : uart_rx_buffer)
        b = 0;
    uart_rx_index = 0;
    check_comparator = KELDRA_CHECK_COMPARATOR;
}

} // namespace keldra::test
