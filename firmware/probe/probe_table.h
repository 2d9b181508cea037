// SPDX-License-Identifier: MIT
// The bring-up probe's results table: where it lies, what each word holds, the
// bytes the probe waits for, and what the board model assumes for each fact.
// The probe writes the table; the build turns this header into the layout file
// scripts/bringup.sh reads (keldra-probe.layout, made by layout.cpp), so the
// two never disagree.
//
// The table is an array of 32-bit words at TABLE_ADDR: word 0 holds MAGIC |
// VERSION, word 1 is 1 once every fact is written, word 2 the step the probe
// waits at (0 while it needs nothing), then one word per fact in the order of
// KELDRA_PROBE_FACTS, then the raw words of KELDRA_PROBE_RAW. A fact the probe
// could not observe (no bytes came, no event) holds NOT_SEEN.
#pragma once

#include <stdint.h>

#include "platform/device.h"

namespace keldra::probe {

inline constexpr uint32_t TABLE_ADDR = mspm0::SRAM_BASE;
inline constexpr uint32_t VERSION = 1;
inline constexpr uint32_t MAGIC = 0x4B500000u; // "KP"
inline constexpr uint32_t DONE = 1;
inline constexpr uint32_t NOT_SEEN = 0xFFFFFFFFu;

// The line the host sends on: 8N1 at this baud.
inline constexpr uint32_t BAUD = 38400;
inline constexpr uint32_t CPU_HZ = mspm0::SYSOSC_BASE_HZ;
inline constexpr uint32_t CHAR_CYCLES = CPU_HZ / BAUD * 10;
inline constexpr uint32_t BIT_CYCLES = CPU_HZ / BAUD;
static_assert(CPU_HZ % BAUD == 0, "a whole number of cycles per bit: 625");

// Receive-timeout setting of the timeout step, in bit periods.
inline constexpr uint32_t RX_TIMEOUT_BITS = 15;
// The timer's reload value in the period step, and its prescaler there.
inline constexpr uint32_t PERIOD_LOAD = 9;
inline constexpr uint32_t PERIOD_PRESCALE = 255;

// Steps: S(number, bytes the host sends as hex, what they exercise). The probe
// sets the step word, stops at probe_wait_host() for the host, then waits for
// the bytes.
#define KELDRA_PROBE_STEPS(S)                                                                      \
    S(1, "A1A2A3A4", "receive FIFO threshold code 1 (1/4)")                                        \
    S(2, "B1B2B3B4", "receive FIFO threshold code 2 (1/2)")                                        \
    S(3, "C1C2C3C4", "receive FIFO threshold code 3 (3/4)")                                        \
    S(4, "D1D2D3D4", "receive FIFO threshold code 5 (full)")                                       \
    S(5, "E1", "receive timeout after one byte")                                                   \
    S(6, "111213141516", "six bytes into the four-entry FIFO: overrun")

// Facts: F(name, what the board model assumes, tolerance, meaning). A fact is
// as modelled when its word is within the tolerance of the assumption.
#define KELDRA_PROBE_FACTS(F)                                                                      \
    F(sysosccfg_reset, mspm0::sysctl::SYSOSCCFG_RESET, 0, "SYSOSCCFG as found after reset")        \
    F(rxiflsel1_level, 1, 0, "RXIFLSEL 1: entries in the FIFO when RIS.RX sets")                   \
    F(rxiflsel2_level, 2, 0, "RXIFLSEL 2: entries in the FIFO when RIS.RX sets")                   \
    F(rxiflsel3_level, 3, 0, "RXIFLSEL 3: entries in the FIFO when RIS.RX sets")                   \
    F(rxiflsel5_level, mspm0::uart::FIFO_DEPTH, 0,                                                 \
      "RXIFLSEL 5 (the firmware's 0x50): entries in the FIFO when RIS.RX sets")                    \
    F(rx_ris, mspm0::uart::INT_RX, 0, "UART0 RIS when the receive event comes (bit 10)")           \
    F(rx_iidx, DL_UART_IIDX_RX, 0, "UART0 IIDX of the receive event")                              \
    F(rx_iclr_present, mspm0::uart::INT_RX, 0,                                                     \
      "RIS.RX after ICLR while the FIFO is still at its level (the condition stays pending)")      \
    F(rtout_ris, mspm0::uart::INT_RTOUT, 0, "UART0 RIS bits the receive timeout raises (bit 0)")   \
    F(rtout_iidx, DL_UART_IIDX_RX_TIMEOUT_ERROR, 0, "UART0 IIDX of the receive timeout")           \
    F(rtout_bits, RX_TIMEOUT_BITS, 1,                                                              \
      "bit periods from the byte's stop bit to RTOUT with RXTOSEL 15 (counted from the start bit " \
      "it would be about 5.5)")                                                                    \
    F(overrun_ris, mspm0::uart::INT_OVRERR, 0, "RIS.OVRERR after six bytes into four entries")     \
    F(overrun_kept, 0x16151413u, 0,                                                                \
      "the four bytes left after 11..16 arrived, first in the low byte (the oldest overwritten)")  \
    F(linc0_idle, 0, 0, "RIS.LINC0 after all the receiving, LIN counter off")                      \
    F(linc0_iset_ris, mspm0::uart::INT_LINC0, 0, "UART0 RIS after ISET writes LINC0 (bit 7)")      \
    F(linc0_iidx, DL_UART_IIDX_LINC0_MATCH, 0, "UART0 IIDX of a LINC0 raised through ISET")        \
    F(linc0_after_iidx, 0, 0, "UART0 RIS after that IIDX read (the read clears it)")               \
    F(ccd0_ris, mspm0::timer::INT_CCD0, 0, "TIMG14 RIS when the count passes CC0 down (bit 4)")    \
    F(ccd0_iidx, DL_TIMER_IIDX_CC0_DN, 0, "TIMG14 IIDX of the CCD0 event")                         \
    F(zero_iidx, DL_TIMER_IIDX_ZERO, 0, "TIMG14 IIDX of the zero event")                           \
    F(period_counts, PERIOD_LOAD + 1, 0, "counter values read between two zero events, LOAD 9")    \
    F(value_after_zero, PERIOD_LOAD, 0, "the count read next after 0 (down count reloads LOAD)")   \
    F(muls_cycles, 32, 0, "MULS cycles (the small multiplier)")                                    \
    F(gpio_ldr_cycles, 2, 0, "LDR of GPIOA DIN, cycles (no single-cycle I/O port)")                \
    F(gpio_str_cycles, 2, 0, "STR to GPIOA DOUTCLR, cycles (no single-cycle I/O port)")            \
    F(entry_cycles, 15, 0, "exception entry: the pending store's end to the handler's first read") \
    F(return_cycles, 11, 0, "exception return: after BX LR to the thread's next instruction")      \
    F(tailchain_cycles, 15, 0, "tail-chain: after the first handler's BX LR to the second's read") \
    F(wfi_wake_cycles, 0, 0, "cycles from the timer's zero event to the first read after WFI")

// Raw words kept for the person reading the table: R(name).
#define KELDRA_PROBE_RAW(R)                                                                        \
    R(ldr_cycles)                                                                                  \
    R(str_sram_cycles)                                                                             \
    R(ccd0_count)                                                                                  \
    R(overrun_rxdata0)                                                                             \
    R(overrun_rxdata1)                                                                             \
    R(overrun_rxdata2)                                                                             \
    R(overrun_rxdata3)                                                                             \
    R(overrun_stat_after)                                                                          \
    R(rtout_cycles)                                                                                \
    R(wfi_count)

enum Word : uint32_t {
    WORD_VERSION,
    WORD_DONE,
    WORD_STEP,
#define KELDRA_PROBE_WORD(name, ...) WORD_##name,
    KELDRA_PROBE_FACTS(KELDRA_PROBE_WORD) KELDRA_PROBE_RAW(KELDRA_PROBE_WORD)
#undef KELDRA_PROBE_WORD
        WORD_COUNT
};

} // namespace keldra::probe
