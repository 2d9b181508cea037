#include "cmdlink.h"

#include "Motor_Control/motor_control.h"
#include "platform/device.h"
#include "ti_msp_dl_config.h"

namespace {
constexpr uint8_t FRAME_BYTES = 4;

// Time on the motor tick timer: counts of TIMER_0_COUNT_HZ.
constexpr uint32_t counts_of_bits(uint32_t bits) {
    return uint32_t(uint64_t{bits} * TIMER_0_COUNT_HZ / COMMAND_BAUD);
}
constexpr uint32_t CHAR_COUNTS = counts_of_bits(10); // start, 8 data, stop
constexpr uint32_t RX_TIMEOUT_COUNTS = counts_of_bits(UART_0_RX_TIMEOUT_BITS);
constexpr uint32_t SILENCE_COUNTS =
    uint32_t(uint64_t{FRAME_SILENCE_US} * TIMER_0_COUNT_HZ / 1000000u);

// The receive timeout reports a quiet line RX_TIMEOUT_BITS after the last byte,
// counted from the stop bit as a byte's arrival in the FIFO is. A byte that began
// within FRAME_SILENCE_US of the last one is in the FIFO one character after the
// limit, and one that began later is not: that moment, on the tick timer's down
// count, is the deadline that decides whether the held part is dropped.
static_assert(RX_TIMEOUT_COUNTS < SILENCE_COUNTS + CHAR_COUNTS);
constexpr uint32_t DEADLINE_COUNTS = SILENCE_COUNTS + CHAR_COUNTS - RX_TIMEOUT_COUNTS;
static_assert(DEADLINE_COUNTS < TIMER_0_PERIOD_COUNTS);
static_assert(uint64_t{SILENCE_COUNTS + CHAR_COUNTS} * 1000u <=
                  uint64_t{FRAME_GIVE_UP_MS} * TIMER_0_COUNT_HZ,
              "a partial frame is dropped within its time");

// The receive FIFO threshold that completes a frame of which `held` bytes are
// held: the RXIFLSEL code 4 - held for one to three entries, 5 for a full FIFO.
constexpr DL_UART_RX_FIFO_LEVEL level_for(uint32_t held) {
    return DL_UART_RX_FIFO_LEVEL(uint32_t(FRAME_BYTES - held + (held == 0))
                                 << mspm0::uart::IFLS_RXIFLSEL_SHIFT);
}
static_assert(level_for(0) == DL_UART_RX_FIFO_LEVEL_FULL);
static_assert(level_for(1) == DL_UART_RX_FIFO_LEVEL_3_4_FULL);
static_assert(level_for(2) == DL_UART_RX_FIFO_LEVEL_1_2_FULL);
static_assert(level_for(3) == DL_UART_RX_FIFO_LEVEL_1_4_FULL);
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

// Part of a frame on a quiet line (the receive timeout), the rest of a frame of
// which part is held (the FIFO at the threshold for it), or the deadline after
// the held part's last byte. At the deadline, an empty FIFO means the line was
// silent for longer than FRAME_SILENCE_US: the held part is dropped, with the
// closing drive of every frame that is not a command. Bytes already in the FIFO
// then began in time and join the held ones when the UART reports them.
// Inlined into the handler: one frame and one literal pool for both.
static void receive_part(DL_UART_IIDX cause) {
    uint32_t end = uart_rx_index;
    bool whole = false;
    if (cause == DL_UART_IIDX_LINC0_MATCH) {
        if (end == 0 || !DL_UART_isRXFIFOEmpty(UART0)) {
            return;
        }
    } else {
        while (end < FRAME_BYTES && !DL_UART_isRXFIFOEmpty(UART0)) {
            uart_rx_buffer[end++] = DL_UART_receiveData(UART0);
        }
        whole = end == FRAME_BYTES;
    }
    if (whole || cause == DL_UART_IIDX_LINC0_MATCH) {
        Motor_Close();
        if (whole) {
            // The buffer is one aligned word: its first byte is the action, the
            // other three the check, most significant first.
            uint32_t frame = 0;
            __builtin_memcpy(&frame, uart_rx_buffer, sizeof frame);
            hand_on(uint8_t(frame), __builtin_bswap32(frame) & 0xFFFFFFu);
        }
        end = 0;
    }
    uart_rx_index = uint8_t(end);
    DL_UART_setRXFIFOThreshold(UART0, level_for(end));
    // While part of a frame is held, the deadline lies DEADLINE_COUNTS on from
    // now on the tick timer's down count, and both ends listen for it. A deadline
    // already handed on to UART0 is stale (a byte has come in since, or nothing
    // is held): cleared, so that it cannot drop what is held now or later.
    if (end != 0) {
        // The count is below 2^31: the difference's sign says whether it wraps.
        int32_t deadline = int32_t(DL_Timer_getTimerCount(TIMG14) - DEADLINE_COUNTS);
        if (deadline < 0) {
            deadline += int32_t{TIMER_0_PERIOD_COUNTS};
        }
        DL_Timer_setCaptureCompareValue0(TIMG14, uint32_t(deadline));
        DL_Timer_clearInterruptStatus(TIMG14, TIMER_0_DEADLINE_EVENT);
    }
    const uint32_t listen = end != 0 ? ~0u : 0u;
    keldra::dl::update_field(TIMG14, mspm0::cpu_int::IMASK, TIMER_0_DEADLINE_EVENT, listen);
    DL_UART_clearInterruptStatus(UART0, UART_0_DEADLINE_EVENT);
    DL_UART_setInterruptMask(UART0, UART_0_DEADLINE_EVENT, listen);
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
