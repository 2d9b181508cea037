#include "cmdlink.h"

#include "Motor_Control/motor_control.h"
#include "platform/device.h"
#include "ti_msp_dl_config.h"

namespace {
constexpr uint8_t FRAME_BYTES = 4;

// Time is measured on the motor tick timer, in units of two of its counts: the
// last held byte's place on that time line fits in 16 bits (see below).
constexpr uint32_t UNIT_COUNTS = 2;
constexpr int32_t units_of_bits(uint32_t bits) {
    return int32_t(uint64_t{bits} * TIMER_0_COUNT_HZ / (uint64_t{COMMAND_BAUD} * UNIT_COUNTS));
}
static_assert(TIMER_0_PERIOD_COUNTS % UNIT_COUNTS == 0);
constexpr int32_t TICK_UNITS = int32_t(TIMER_0_PERIOD_COUNTS / UNIT_COUNTS);
constexpr int32_t CHAR_UNITS = units_of_bits(10); // start, 8 data, stop
constexpr int32_t RX_TIMEOUT_UNITS = units_of_bits(UART_0_RX_TIMEOUT_BITS);
constexpr int32_t SILENCE_UNITS =
    int32_t(uint64_t{FRAME_SILENCE_US} * TIMER_0_COUNT_HZ / (1000000u * UNIT_COUNTS));
constexpr uint64_t GIVE_UP_UNITS =
    uint64_t{FRAME_GIVE_UP_MS} * TIMER_0_COUNT_HZ / (1000u * UNIT_COUNTS);

// The UART reports a silent line well before it becomes a frame boundary, and a
// tick looks at a silent line at least once before 20 ms are up: a held part
// whose line has been quiet for longer than the limit plus one character is
// dropped at the first tick after that. So no held part is ever older than
// FRAME_GIVE_UP_MS, and the time since its last byte, taken modulo 2^16, is exact.
static_assert(RX_TIMEOUT_UNITS < SILENCE_UNITS);
static_assert(uint64_t{SILENCE_UNITS + CHAR_UNITS + TICK_UNITS} <= GIVE_UP_UNITS,
              "a partial frame is dropped within its time");
static_assert(GIVE_UP_UNITS + 4 * CHAR_UNITS + RX_TIMEOUT_UNITS < 0x10000u,
              "the time since the last held byte fits the 16-bit mark");

// The receive FIFO threshold that completes a frame of which `held` bytes are
// held: the RXIFLSEL code 4 - held for one to three entries, 5 for a full FIFO.
constexpr DL_UART_RX_FIFO_LEVEL level_for(uint8_t held) {
    return DL_UART_RX_FIFO_LEVEL(uint32_t(FRAME_BYTES - held + (held == 0))
                                 << mspm0::uart::IFLS_RXIFLSEL_SHIFT);
}
static_assert(level_for(0) == DL_UART_RX_FIFO_LEVEL_FULL);
static_assert(level_for(1) == DL_UART_RX_FIFO_LEVEL_3_4_FULL);
static_assert(level_for(2) == DL_UART_RX_FIFO_LEVEL_1_2_FULL);
static_assert(level_for(3) == DL_UART_RX_FIFO_LEVEL_1_4_FULL);
} // namespace

static uart_rx_callback_t uart_rx_callback;
static uint8_t uart_rx_buffer[FRAME_BYTES];
static uint8_t uart_rx_index;
// Where on the tick timer's time line the last held byte ended (units, rising with
// time, modulo 2^16). Moves back one tick period for every tick that is accounted.
static uint16_t uart_rx_quiet_from;

void uart_set_rx_callback(uart_rx_callback_t callback) { uart_rx_callback = callback; }

void cmdlink_init(void) { __NVIC_EnableIRQ(UART0_INT_IRQn); }

// Hands a frame on; the caller has started the closing drive.
static void hand_on(uint8_t action, uint32_t check) {
    const uart_rx_callback_t callback = uart_rx_callback;
    if (callback == nullptr) {
        return;
    }
    callback(action, check);
}

// Now on the time line of uart_rx_quiet_from. The timer counts down and reloads at
// its zero event; a tick served since the last look is taken into account here. The
// counter and both flags are read until they agree, since a tick may come between.
static uint16_t time_now(void) {
    for (;;) {
        const uint32_t seen =
            DL_Timer_getRawInterruptStatus(TIMG14, DL_TIMER_INTERRUPT_ZERO_EVENT) |
            DL_UART_getRawInterruptStatus(UART0, UART_0_TICK_EVENT);
        const uint32_t count = DL_Timer_getTimerCount(TIMG14);
        if ((DL_Timer_getRawInterruptStatus(TIMG14, DL_TIMER_INTERRUPT_ZERO_EVENT) |
             DL_UART_getRawInterruptStatus(UART0, UART_0_TICK_EVENT)) != seen) {
            continue;
        }
        if (seen & UART_0_TICK_EVENT) {
            DL_UART_clearInterruptStatus(UART0, UART_0_TICK_EVENT);
            uart_rx_quiet_from -= TICK_UNITS;
        }
        // A period starts at the zero event with the count 0, then LOAD, LOAD-1, ...
        uint32_t t = count == 0 ? 0 : TIMER_0_PERIOD_COUNTS - count;
        if (seen & DL_TIMER_INTERRUPT_ZERO_EVENT) {
            t += TIMER_0_PERIOD_COUNTS; // a period has begun whose tick is not served yet
        }
        return uint16_t(t / UNIT_COUNTS);
    }
}

// Bytes that do not fill the FIFO, a silent line, or a tick while part of a frame
// is held. Bytes join the held ones only if the line was never silent for longer
// than FRAME_SILENCE_US between them; otherwise the held part is dropped, with the
// closing drive of every frame that is not a command.
[[gnu::noinline]] static void receive_part(DL_UART_IIDX cause) {
    const bool tick = cause == DL_UART_IIDX_LINC0_MATCH;
    if (tick) {
        uart_rx_quiet_from -= TICK_UNITS; // its flag went with the index read
    }
    const uint16_t now = time_now();
    const uint8_t index = uart_rx_index;
    uint8_t end = index;
    // The timeout reports the line some time after the last byte ended; the new
    // bytes took a character each. With no new byte, one may be on its way: allow
    // one character more.
    const int32_t late = cause == DL_UART_IIDX_RX_TIMEOUT_ERROR ? RX_TIMEOUT_UNITS : 0;
    int32_t lead = late;
    if (!tick) {
        while (end < FRAME_BYTES && !DL_UART_isRXFIFOEmpty(UART0)) {
            uart_rx_buffer[end++] = DL_UART_receiveData(UART0);
            lead += CHAR_UNITS;
        }
    }
    const uint8_t count = end - index;
    if (count == 0) {
        lead += CHAR_UNITS;
    }
    const int32_t silence = int32_t(uint16_t(now - uart_rx_quiet_from)) - lead;
    if (index != 0 && silence > SILENCE_UNITS && (count != 0 || DL_UART_isRXFIFOEmpty(UART0))) {
        Motor_Close();
        for (uint8_t i = 0; i < count; i++) {
            uart_rx_buffer[i] = uart_rx_buffer[index + i];
        }
        end = count;
    }
    if (end == FRAME_BYTES) {
        Motor_Close();
        hand_on(uart_rx_buffer[0], uint32_t{uart_rx_buffer[1]} << 16 |
                                       uint32_t{uart_rx_buffer[2]} << 8 | uart_rx_buffer[3]);
        end = 0;
    }
    if (count != 0) {
        uart_rx_quiet_from = uint16_t(now - uint32_t(late));
    }
    uart_rx_index = end;
    DL_UART_setRXFIFOThreshold(UART0, level_for(end));
    DL_UART_setInterruptMask(UART0, UART_0_TICK_EVENT, end != 0 ? UART_0_TICK_EVENT : 0);
}

// A full FIFO with nothing held is a whole frame, which is how every sender that
// sends back to back delivers one: it is read in one go, after the closing drive
// that every frame starts. Everything else goes through receive_part.
void UART0_IRQHandler(void) {
    const DL_UART_IIDX cause = DL_UART_getPendingInterrupt(UART0);
    if (cause == DL_UART_IIDX_RX && uart_rx_index == 0) {
        // The frame is formed from the bytes as they are read, most significant
        // check byte first.
        Motor_Close();
        const uint8_t action = DL_UART_receiveData(UART0);
        uint32_t check = DL_UART_receiveData(UART0);
        check = check << 8 | DL_UART_receiveData(UART0);
        check = check << 8 | DL_UART_receiveData(UART0);
        hand_on(action, check);
        return;
    }
    if (cause == DL_UART_IIDX_RX || cause == DL_UART_IIDX_RX_TIMEOUT_ERROR ||
        cause == DL_UART_IIDX_LINC0_MATCH) {
        receive_part(cause);
        return;
    }
    Motor_Close();
}
