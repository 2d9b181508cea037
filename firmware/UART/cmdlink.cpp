// SPDX-License-Identifier: MIT
#include "cmdlink.h"

#include "Motor_Control/motor_control.h"
#include "Motor_Control/tick_deadline.h"
#include "platform/device.h"
#include "ti_msp_dl_config.h"

namespace {
constexpr uint8_t FRAME_BYTES = 4;

// Time on the motor tick timer: counts of TIMER_0_COUNT_HZ.
constexpr uint32_t counts_of_bits(uint32_t bits) {
    return uint32_t(uint64_t{bits} * TIMER_0_COUNT_HZ / COMMAND_BAUD);
}
constexpr uint32_t CHAR_COUNTS = counts_of_bits(10); // start, 8 data, stop
constexpr uint32_t SILENCE_COUNTS =
    uint32_t(uint64_t{FRAME_SILENCE_US} * TIMER_0_COUNT_HZ / 1000000u);

// A byte enters the FIFO at its stop bit's sample. One that began within
// FRAME_SILENCE_US of the end of the last one is in the FIFO SILENCE + CHAR after
// the last one's arrival, and one that began later is not: that moment, on the
// tick timer's down count, is the deadline that decides whether the held part is
// dropped. Bytes the receive FIFO's threshold reported arrived as they are read.
constexpr uint32_t ARRIVAL_DEADLINE_COUNTS = SILENCE_COUNTS + CHAR_COUNTS;
// Bytes the receive timeout reported arrived RX_TIMEOUT_BITS before it if the
// timeout counts from the stop bit's sample, 9.5 bit periods less if it counts
// from the start bit's edge; which one the chip does is not settled, so the
// deadline takes the middle (in quarter bit periods), and the silence limit lies
// within 4.75 bit periods of FRAME_SILENCE_US whichever it is.
constexpr uint32_t START_TO_ARRIVAL_HALF_BITS = 19; // start bit's edge to stop bit's sample
constexpr uint32_t TIMEOUT_REPORT_QUARTER_BITS =
    2 * (2 * UART_0_RX_TIMEOUT_BITS) - START_TO_ARRIVAL_HALF_BITS;
constexpr uint32_t TIMEOUT_DEADLINE_COUNTS =
    ARRIVAL_DEADLINE_COUNTS - uint32_t(uint64_t{TIMEOUT_REPORT_QUARTER_BITS} * TIMER_0_COUNT_HZ /
                                       (uint64_t{4} * COMMAND_BAUD));
static_assert(2 * UART_0_RX_TIMEOUT_BITS > START_TO_ARRIVAL_HALF_BITS,
              "the timeout comes after the last byte's arrival whichever way it counts");
static_assert(ARRIVAL_DEADLINE_COUNTS < TIMER_0_PERIOD_COUNTS);
static_assert(uint64_t{ARRIVAL_DEADLINE_COUNTS} * 1000u <=
                  uint64_t{FRAME_GIVE_UP_MS} * TIMER_0_COUNT_HZ,
              "a partial frame is dropped within its time");

// The receive FIFO threshold that completes a frame of which `held` bytes are
// held: the RXIFLSEL code 4 - held for one to three entries, 5 for a full FIFO.
// Whatever level a code turns out to mean, the reads below take only what the
// FIFO holds.
constexpr DL_UART_RX_FIFO_LEVEL level_for(uint32_t held) {
    return DL_UART_RX_FIFO_LEVEL(uint32_t(FRAME_BYTES - held + (held == 0))
                                 << mspm0::uart::IFLS_RXIFLSEL_SHIFT);
}
static_assert(level_for(0) == DL_UART_RX_FIFO_LEVEL_FULL);
static_assert(level_for(1) == DL_UART_RX_FIFO_LEVEL_3_4_FULL);
static_assert(level_for(2) == DL_UART_RX_FIFO_LEVEL_1_2_FULL);
static_assert(level_for(3) == DL_UART_RX_FIFO_LEVEL_1_4_FULL);
static_assert(mspm0::uart::FIFO_DEPTH == FRAME_BYTES, "a full FIFO is one frame");
} // namespace

// Zero-filled by the start-up code. The callback and the buffer are whole words
// and share one block, which the linker script places before blocks that end in
// bytes; the index, a byte, goes after them, so that no padding lies between the
// firmware's variables.
[[gnu::section(".bss.words.cmdlink")]] static uart_rx_callback_t uart_rx_callback;
[[gnu::section(".bss.words.cmdlink")]] alignas(4) static uint8_t uart_rx_buffer[FRAME_BYTES];
[[gnu::section(".bss.bytes.cmdlink")]] static uint8_t uart_rx_index;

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

// The deadline has passed when the timer's down count has gone past the compare
// value it was set to: armed at most ARRIVAL_DEADLINE_COUNTS above it, so a count
// from 1 to that many above it is still before the deadline. The compare event
// comes again each period while unmasked, so a late look still finds it.
static bool deadline_passed() {
    int32_t above = int32_t(tick_deadline_count() - tick_deadline_armed_at());
    if (above < 0) {
        above += int32_t{TIMER_0_PERIOD_COUNTS};
    }
    return uint32_t(above) - 1u >= ARRIVAL_DEADLINE_COUNTS;
}

// Whatever brought the handler here (the FIFO's threshold, the receive timeout,
// an overrun, or the deadline pended by the tick timer's handler), it reads what
// the FIFO holds, one byte per empty-flag test. An overrun lost bytes: what is
// held and what waits is dropped. Four bytes make a frame; fewer are held, and
// each byte that comes in moves the deadline on. At the deadline with nothing
// come in, the held part is dropped. Every frame and every drop starts the
// closing drive. Inlined into the handler: one frame and one literal pool.
static void receive_part(DL_UART_IIDX cause) {
    uint32_t end = uart_rx_index;
    for (;;) {
        const uint32_t held = end;
        bool whole = false;
        if (DL_UART_getRawInterruptStatus(UART0, DL_UART_INTERRUPT_OVERRUN_ERROR) != 0) {
            while (!DL_UART_isRXFIFOEmpty(UART0)) {
                (void)DL_UART_receiveData(UART0);
            }
            DL_UART_clearInterruptStatus(UART0, DL_UART_INTERRUPT_OVERRUN_ERROR);
            end = 0;
        } else {
            while (end < FRAME_BYTES && !DL_UART_isRXFIFOEmpty(UART0)) {
                uart_rx_buffer[end++] = DL_UART_receiveData(UART0);
            }
            whole = end == FRAME_BYTES;
            if (end == held && (end == 0 || !deadline_passed())) {
                return; // nothing came in, nothing is due
            }
            if (whole || end == held) {
                end = 0;
            }
        }
        if (end == 0) {
            Motor_Close();
            if (whole) {
                // The buffer is one aligned word: its first byte is the action, the
                // other three the check, most significant first.
                uint32_t frame = 0;
                __builtin_memcpy(&frame, uart_rx_buffer, sizeof frame);
                hand_on(uint8_t(frame), __builtin_bswap32(frame) & 0xFFFFFFu);
            }
        }
        uart_rx_index = uint8_t(end);
        DL_UART_setRXFIFOThreshold(UART0, level_for(end));
        // While part of a frame is held, the deadline lies on the tick timer's down
        // count, from now on: the bytes the timeout reported came in earlier than
        // those the threshold did. A compare event from an earlier deadline is stale.
        if (end != 0) {
            const uint32_t after = cause == DL_UART_IIDX_RX_TIMEOUT_ERROR ? TIMEOUT_DEADLINE_COUNTS
                                                                          : ARRIVAL_DEADLINE_COUNTS;
            // The count is below 2^31: the difference's sign says whether it wraps.
            int32_t deadline = int32_t(tick_deadline_count() - after);
            if (deadline < 0) {
                deadline += int32_t{TIMER_0_PERIOD_COUNTS};
            }
            tick_deadline_arm(uint32_t(deadline));
        }
        tick_deadline_enable(end != 0);
        // The threshold raises its event as a byte enters the FIFO: one that came in
        // after the last empty test above and before the new threshold was set
        // would wait for the receive timeout, so a held part reads it now. A byte
        // under way holds the timeout off, so none comes in during a run the
        // timeout started: the deadline the cause gives stays the right one.
        if (end == 0 || DL_UART_isRXFIFOEmpty(UART0)) {
            return;
        }
    }
}

// A full FIFO with nothing held is a whole frame, which is how every sender that
// sends back to back delivers one: it is read in one go, after the closing drive
// that every frame starts. The receive event ranks below an overrun, so none is
// pending when it is the one reported; the full flag says four bytes are there.
// Everything else goes through receive_part.
void UART0_IRQHandler(void) {
    const DL_UART_IIDX cause = DL_UART_getPendingInterrupt(UART0);
    if (cause == DL_UART_IIDX_RX && uart_rx_index == 0 && DL_UART_isRXFIFOFull(UART0)) {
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
    receive_part(cause);
}
