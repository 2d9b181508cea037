#include "cmdlink.h"

#include "Motor_Control/motor_control.h"
#include "platform/device.h"
#include "ti_msp_dl_config.h"

namespace {
constexpr uint8_t FRAME_BYTES = 4;

// Time is measured on the motor tick timer: counts of TIMER_0_COUNT_HZ.
constexpr int32_t counts_of_bits(uint32_t bits) {
    return int32_t(uint64_t{bits} * TIMER_0_COUNT_HZ / COMMAND_BAUD);
}
constexpr int32_t TICK_COUNTS = int32_t(TIMER_0_PERIOD_COUNTS);
constexpr int32_t CHAR_COUNTS = counts_of_bits(10); // start, 8 data, stop
constexpr int32_t RX_TIMEOUT_COUNTS = counts_of_bits(UART_0_RX_TIMEOUT_BITS);
constexpr int32_t SILENCE_COUNTS =
    int32_t(uint64_t{FRAME_SILENCE_US} * TIMER_0_COUNT_HZ / 1000000u);

// The UART reports a silent line well before it becomes a frame boundary, and a
// tick looks at a silent line at least once before 20 ms are up: a held part
// whose line has been quiet for longer than the limit plus one character is
// dropped at the first tick after that.
static_assert(RX_TIMEOUT_COUNTS < SILENCE_COUNTS);
static_assert(uint64_t{SILENCE_COUNTS + CHAR_COUNTS + TICK_COUNTS} * 1000u <=
                  uint64_t{FRAME_GIVE_UP_MS} * TIMER_0_COUNT_HZ,
              "a partial frame is dropped within its time");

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
// Where on the tick timer's time line the last held byte ended (counts, rising with
// time). Moves back one tick period for every tick that is accounted.
static uint32_t uart_rx_quiet_from;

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
static uint32_t time_now(void) {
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
            uart_rx_quiet_from -= TIMER_0_PERIOD_COUNTS;
        }
        // A period starts at the zero event with the count 0, then LOAD, LOAD-1, ...
        uint32_t t = count == 0 ? 0 : TIMER_0_PERIOD_COUNTS - count;
        if (seen & DL_TIMER_INTERRUPT_ZERO_EVENT) {
            t += TIMER_0_PERIOD_COUNTS; // a period has begun whose tick is not served yet
        }
        return t;
    }
}

// Bytes that do not fill the FIFO, a silent line, or a tick while part of a frame
// is held. Bytes join the held ones only if the line was never silent for longer
// than FRAME_SILENCE_US between them; otherwise the held part is dropped, with the
// closing drive of every frame that is not a command.
[[gnu::noinline]] static void receive_part(DL_UART_IIDX cause) {
    const bool tick = cause == DL_UART_IIDX_LINC0_MATCH;
    if (tick) {
        uart_rx_quiet_from -= TIMER_0_PERIOD_COUNTS; // its flag went with the index read
    }
    const uint32_t now = time_now();
    const uint8_t index = uart_rx_index;
    uint8_t end = index;
    // The timeout reports the line some time after the last byte ended; the new
    // bytes took a character each. With no new byte, one may be on its way: allow
    // one character more.
    const int32_t late = cause == DL_UART_IIDX_RX_TIMEOUT_ERROR ? RX_TIMEOUT_COUNTS : 0;
    int32_t lead = late;
    if (!tick) {
        while (end < FRAME_BYTES && !DL_UART_isRXFIFOEmpty(UART0)) {
            uart_rx_buffer[end++] = DL_UART_receiveData(UART0);
            lead += CHAR_COUNTS;
        }
    }
    const uint8_t count = end - index;
    if (count == 0) {
        lead += CHAR_COUNTS;
    }
    const int32_t silence = int32_t(now - uart_rx_quiet_from) - lead;
    if (index != 0 && silence > SILENCE_COUNTS && (count != 0 || DL_UART_isRXFIFOEmpty(UART0))) {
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
        uart_rx_quiet_from = now - uint32_t(late);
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
