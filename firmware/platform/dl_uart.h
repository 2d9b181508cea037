// SPDX-License-Identifier: MIT
// UART operations (UART0).
#pragma once

#include "dl_access.h"

typedef enum : uint8_t {
    DL_UART_CLOCK_BUSCLK = mspm0::uart::CLKSEL_BUSCLK,
} DL_UART_CLOCK;

typedef enum : uint8_t {
    DL_UART_CLOCK_DIVIDE_RATIO_1 = 0,
    DL_UART_CLOCK_DIVIDE_RATIO_2,
    DL_UART_CLOCK_DIVIDE_RATIO_3,
    DL_UART_CLOCK_DIVIDE_RATIO_4,
    DL_UART_CLOCK_DIVIDE_RATIO_5,
    DL_UART_CLOCK_DIVIDE_RATIO_6,
    DL_UART_CLOCK_DIVIDE_RATIO_7,
    DL_UART_CLOCK_DIVIDE_RATIO_8,
} DL_UART_CLOCK_DIVIDE_RATIO;

typedef enum : uint16_t {
    DL_UART_MODE_NORMAL = 0x0000,
} DL_UART_MODE;

typedef enum : uint8_t {
    DL_UART_DIRECTION_NONE = 0,
    DL_UART_DIRECTION_RX = mspm0::uart::CTL0_RXE,
    DL_UART_DIRECTION_TX = mspm0::uart::CTL0_TXE,
    DL_UART_DIRECTION_TX_RX = mspm0::uart::CTL0_RXE | mspm0::uart::CTL0_TXE,
} DL_UART_DIRECTION;

typedef enum : uint16_t {
    DL_UART_FLOW_CONTROL_NONE = 0x0000,
    DL_UART_FLOW_CONTROL_RTS = mspm0::uart::CTL0_RTSEN,
    DL_UART_FLOW_CONTROL_CTS = mspm0::uart::CTL0_CTSEN,
    DL_UART_FLOW_CONTROL_RTS_CTS = mspm0::uart::CTL0_RTSEN | mspm0::uart::CTL0_CTSEN,
} DL_UART_FLOW_CONTROL;

typedef enum : uint8_t {
    DL_UART_PARITY_NONE = 0,
    DL_UART_PARITY_ODD = mspm0::uart::LCRH_PEN,
    DL_UART_PARITY_EVEN = mspm0::uart::LCRH_PEN | mspm0::uart::LCRH_EPS,
} DL_UART_PARITY;

typedef enum : uint8_t {
    DL_UART_WORD_LENGTH_5_BITS = 0u << mspm0::uart::LCRH_WLEN_SHIFT,
    DL_UART_WORD_LENGTH_6_BITS = 1u << mspm0::uart::LCRH_WLEN_SHIFT,
    DL_UART_WORD_LENGTH_7_BITS = 2u << mspm0::uart::LCRH_WLEN_SHIFT,
    DL_UART_WORD_LENGTH_8_BITS = 3u << mspm0::uart::LCRH_WLEN_SHIFT,
} DL_UART_WORD_LENGTH;

typedef enum : uint8_t {
    DL_UART_STOP_BITS_ONE = 0,
    DL_UART_STOP_BITS_TWO = mspm0::uart::LCRH_STP2,
} DL_UART_STOP_BITS;

typedef enum : uint32_t {
    DL_UART_OVERSAMPLING_RATE_16X = 0u << mspm0::uart::CTL0_HSE_SHIFT,
    DL_UART_OVERSAMPLING_RATE_8X = 1u << mspm0::uart::CTL0_HSE_SHIFT,
    DL_UART_OVERSAMPLING_RATE_3X = 2u << mspm0::uart::CTL0_HSE_SHIFT,
} DL_UART_OVERSAMPLING_RATE;

typedef enum : uint32_t {
    DL_UART_RX_FIFO_LEVEL_1_4_FULL = 1u << mspm0::uart::IFLS_RXIFLSEL_SHIFT,
    DL_UART_RX_FIFO_LEVEL_1_2_FULL = 2u << mspm0::uart::IFLS_RXIFLSEL_SHIFT,
    DL_UART_RX_FIFO_LEVEL_3_4_FULL = 3u << mspm0::uart::IFLS_RXIFLSEL_SHIFT,
    DL_UART_RX_FIFO_LEVEL_FULL = 5u << mspm0::uart::IFLS_RXIFLSEL_SHIFT,
    DL_UART_RX_FIFO_LEVEL_ONE_ENTRY = 7u << mspm0::uart::IFLS_RXIFLSEL_SHIFT,
} DL_UART_RX_FIFO_LEVEL;

// The index register's whole word: no narrowing on the read.
typedef enum : uint32_t {
    DL_UART_IIDX_NO_INTERRUPT = 0,
    DL_UART_IIDX_RX_TIMEOUT_ERROR = 1,
    DL_UART_IIDX_FRAMING_ERROR = 2,
    DL_UART_IIDX_PARITY_ERROR = 3,
    DL_UART_IIDX_BREAK_ERROR = 4,
    DL_UART_IIDX_OVERRUN_ERROR = 5,
    DL_UART_IIDX_LINC0_MATCH = 8,
    DL_UART_IIDX_RX = 11,
    DL_UART_IIDX_TX = 12,
    DL_UART_IIDX_EOT_DONE = 13,
} DL_UART_IIDX;

inline constexpr uint32_t DL_UART_INTERRUPT_RX = mspm0::uart::INT_RX;
inline constexpr uint32_t DL_UART_INTERRUPT_RX_TIMEOUT_ERROR = mspm0::uart::INT_RTOUT;
inline constexpr uint32_t DL_UART_INTERRUPT_OVERRUN_ERROR = mspm0::uart::INT_OVRERR;

typedef struct {
    DL_UART_CLOCK clockSel;
    DL_UART_CLOCK_DIVIDE_RATIO divideRatio;
} DL_UART_ClockConfig;
typedef DL_UART_ClockConfig DL_UART_Main_ClockConfig;

typedef struct {
    DL_UART_MODE mode;
    DL_UART_DIRECTION direction;
    DL_UART_FLOW_CONTROL flowControl;
    DL_UART_PARITY parity;
    DL_UART_WORD_LENGTH wordLength;
    DL_UART_STOP_BITS stopBits;
} DL_UART_Config;
typedef DL_UART_Config DL_UART_Main_Config;

extern "C" {

inline void DL_UART_reset(UART_Regs* uart) { keldra::dl::reset(uart); }
inline void DL_UART_enablePower(UART_Regs* uart) { keldra::dl::enable_power(uart); }

// The operations that take a configuration record read it where it lies in
// flash, as the timer's do.
[[gnu::always_inline]] inline void DL_UART_setClockConfig(UART_Regs* uart,
                                                          const DL_UART_ClockConfig* config) {
    config = keldra::reg::hidden_pointer(config);
    using namespace mspm0::uart;
    keldra::dl::write(uart, CLKSEL, config->clockSel);
    keldra::dl::write(uart, CLKDIV, config->divideRatio & CLKDIV_RATIO_MASK);
}

// Disables the UART, then sets the frame format; the FIFOs are left disabled.
[[gnu::always_inline]] inline void DL_UART_init(UART_Regs* uart, const DL_UART_Config* config) {
    config = keldra::reg::hidden_pointer(config);
    using namespace mspm0::uart;
    keldra::dl::update_field(uart, CTL0, CTL0_ENABLE, 0);
    keldra::dl::update_field(
        uart, CTL0, CTL0_MODE_MASK | CTL0_RXE | CTL0_TXE | CTL0_RTSEN | CTL0_CTSEN | CTL0_FEN,
        uint32_t{config->mode} | config->direction | config->flowControl);
    keldra::dl::update_field(uart, LCRH, LCRH_PEN | LCRH_EPS | LCRH_WLEN_MASK | LCRH_STP2,
                             uint32_t{config->parity} | config->wordLength | config->stopBits);
}

inline void DL_UART_setOversampling(UART_Regs* uart, DL_UART_OVERSAMPLING_RATE rate) {
    keldra::dl::update_field(uart, mspm0::uart::CTL0, mspm0::uart::CTL0_HSE_MASK, rate);
}

// The UART takes up new divisors on the write of the line-control register.
inline void DL_UART_setBaudRateDivisor(UART_Regs* uart, uint32_t integerDivisor,
                                       uint32_t fractionalDivisor) {
    using namespace mspm0::uart;
    keldra::dl::write(uart, IBRD, integerDivisor & IBRD_MASK);
    keldra::dl::write(uart, FBRD, fractionalDivisor & FBRD_MASK);
    keldra::dl::write(uart, LCRH, keldra::dl::read(uart, LCRH));
}

inline void DL_UART_enableInterrupt(UART_Regs* uart, uint32_t interruptMask) {
    keldra::dl::set_bits(uart, mspm0::cpu_int::IMASK, interruptMask);
}

inline void DL_UART_enableFIFOs(UART_Regs* uart) {
    keldra::dl::set_bits(uart, mspm0::uart::CTL0, mspm0::uart::CTL0_FEN);
}

inline void DL_UART_setRXFIFOThreshold(UART_Regs* uart, DL_UART_RX_FIFO_LEVEL threshold) {
    keldra::dl::update_field(uart, mspm0::uart::IFLS, mspm0::uart::IFLS_RXIFLSEL_MASK, threshold);
}

// Receive timeout in bit periods (0 = off).
inline void DL_UART_setRXInterruptTimeout(UART_Regs* uart, uint32_t timeout) {
    using namespace mspm0::uart;
    keldra::dl::update_field(uart, IFLS, IFLS_RXTOSEL_MASK, timeout << IFLS_RXTOSEL_SHIFT);
}

// Enables the interrupts of `mask` that are set in `enabled`, disables the others.
inline void DL_UART_setInterruptMask(UART_Regs* uart, uint32_t mask, uint32_t enabled) {
    keldra::dl::update_field(uart, mspm0::cpu_int::IMASK, mask, enabled);
}

inline uint32_t DL_UART_getRawInterruptStatus(UART_Regs* uart, uint32_t interruptMask) {
    return keldra::dl::read(uart, mspm0::cpu_int::RIS) & interruptMask;
}

inline void DL_UART_clearInterruptStatus(UART_Regs* uart, uint32_t interruptMask) {
    keldra::dl::write(uart, mspm0::cpu_int::ICLR, interruptMask);
}

// The flag shifted into the sign bit: a test that needs no mask in a register.
inline bool DL_UART_isRXFIFOEmpty(UART_Regs* uart) {
    constexpr unsigned to_sign = 31u - unsigned(__builtin_ctz(mspm0::uart::STAT_RXFE));
    return int32_t(keldra::dl::read(uart, mspm0::uart::STAT) << to_sign) < 0;
}

// Full: as many entries as the FIFO holds, so that many reads find a byte each.
inline bool DL_UART_isRXFIFOFull(UART_Regs* uart) {
    constexpr unsigned to_sign = 31u - unsigned(__builtin_ctz(mspm0::uart::STAT_RXFF));
    return int32_t(keldra::dl::read(uart, mspm0::uart::STAT) << to_sign) < 0;
}

inline void DL_UART_enable(UART_Regs* uart) {
    keldra::dl::set_bits(uart, mspm0::uart::CTL0, mspm0::uart::CTL0_ENABLE);
}

// Reading the index acknowledges that interrupt. The handler reads it first;
// its address is not kept for the handler's later accesses to the block.
inline DL_UART_IIDX DL_UART_getPendingInterrupt(UART_Regs* uart) {
    return static_cast<DL_UART_IIDX>(keldra::dl::read_unshared(uart, mspm0::cpu_int::IIDX));
}

// One word load (never a multiple load: each read pops a FIFO entry).
inline uint8_t DL_UART_receiveData(UART_Regs* uart) {
    return static_cast<uint8_t>(keldra::dl::read(uart, mspm0::uart::RXDATA) &
                                mspm0::uart::RXDATA_DATA_MASK);
}

} // extern "C"
