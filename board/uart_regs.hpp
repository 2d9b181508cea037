// SPDX-License-Identifier: MIT
// UART0's registers as the board model reads them (see registers.hpp). Offsets and
// fields come from the G-series UART chapter (SLAU846A, the same IP) and from
// third-party definitions.
#pragma once

#include "registers.hpp"

namespace keldra::board::reg::uart {

inline constexpr uint32_t UART0_BASE = 0x40108000u; // Confirmed: SLASF90B Table 8-6
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr uint32_t CLKDIV = 0x1000; // ConfirmedG
inline constexpr uint32_t CLKSEL = 0x1008; // ConfirmedG
inline constexpr uint32_t CTL0 = 0x1100;   // Secondary x3
inline constexpr uint32_t LCRH = 0x1104;   // Secondary x3
inline constexpr uint32_t STAT = 0x1108;   // Secondary x3
inline constexpr uint32_t IFLS = 0x110C;   // Secondary x3
inline constexpr uint32_t IBRD = 0x1110;   // Secondary x3
inline constexpr uint32_t FBRD = 0x1114;   // Secondary x3
inline constexpr uint32_t TXDATA = 0x1120; // Secondary x3
inline constexpr uint32_t RXDATA = 0x1124; // Secondary x3

inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x7u;
inline constexpr uint32_t CLKSEL_BUSCLK = 1u << 3; // LFCLK 1, MFCLK 2: Secondary x2
// CTL0, Secondary x3: ENABLE 0, LBE 2, RXE 3, TXE 4, TXD_OUT_EN 5, TXD_OUT 6, MENC 7,
// MODE 10:8 (0 UART), RTS 12, RTSEN 13, CTSEN 14, HSE 16:15 (codes ConfirmedG), FEN 17,
// MAJVOTE 18, MSBFIRST 19.
inline constexpr uint32_t CTL0_ENABLE = 1u << 0;
inline constexpr uint32_t CTL0_RXE = 1u << 3;
inline constexpr uint32_t CTL0_TXE = 1u << 4;
inline constexpr uint32_t CTL0_MODE_MASK = 0x7u << 8;
inline constexpr uint32_t CTL0_RTSEN = 1u << 13;
inline constexpr uint32_t CTL0_CTSEN = 1u << 14;
inline constexpr uint32_t CTL0_HSE_SHIFT = 15;
inline constexpr uint32_t CTL0_HSE_MASK = 0x3u << 15;
inline constexpr uint32_t CTL0_FEN = 1u << 17;
inline constexpr uint32_t CTL0_BITS = 0xFDu | CTL0_MODE_MASK | 0x1Fu << 12 | 0x7u << 17;
// Samples per bit for an HSE code (0 16x, 1 8x, 2 3x; 3 reserved: 0).
constexpr uint32_t oversampling_of(uint32_t hse) {
    return hse == 0 ? 16u : hse == 1 ? 8u : hse == 2 ? 3u : 0u;
}
// LCRH, Secondary x3: BRK 0, PEN 1, EPS 2 (1 even), STP2 3, WLEN 5:4 (0 5 bits .. 3
// 8 bits), SPS 6, SENDIDLE 7, EXTDIR_SETUP 20:16, EXTDIR_HOLD 25:21.
inline constexpr uint32_t LCRH_PEN = 1u << 1;
inline constexpr uint32_t LCRH_EPS = 1u << 2;
inline constexpr uint32_t LCRH_STP2 = 1u << 3;
inline constexpr uint32_t LCRH_WLEN_SHIFT = 4;
inline constexpr uint32_t LCRH_WLEN_MASK = 0x3u << 4;
inline constexpr uint32_t LCRH_BITS = 0xFFu | 0x3FFu << 16;
// STAT, read-only, Secondary x2: BUSY 0, RXFE 2, RXFF 3, TXFE 6, TXFF 7, CTS 8, IDLE 9.
inline constexpr uint32_t STAT_RXFE = 1u << 2;
inline constexpr uint32_t STAT_RXFF = 1u << 3;
inline constexpr uint32_t STAT_TXFE = 1u << 6;
inline constexpr uint32_t STAT_BITS = 1u << 0 | STAT_RXFE | STAT_RXFF | STAT_TXFE | 0x7u << 7;
// IFLS, Secondary x4: TXIFLSEL 2:0, RXIFLSEL 6:4, RXTOSEL 11:8 (bit periods, 0 off).
inline constexpr uint32_t IFLS_RXIFLSEL_SHIFT = 4;
inline constexpr uint32_t IFLS_RXIFLSEL_MASK = 0x7u << 4;
inline constexpr uint32_t IFLS_RXTOSEL_SHIFT = 8;
inline constexpr uint32_t IFLS_RXTOSEL_MASK = 0xFu << 8;
inline constexpr uint32_t IFLS_BITS = 0x7u | IFLS_RXIFLSEL_MASK | IFLS_RXTOSEL_MASK;
// RXIFLSEL codes, Secondary x2: 1 1/4, 2 1/2, 3 3/4, 5 full, 7 not empty; 0 and 4 the
// "ULP domain" forms of 1/4 and full (Unconfirmed whether they apply to UART0, which
// sits in PD0: the model takes both); 6 reserved.
inline constexpr uint32_t IBRD_MASK = 0xFFFFu; // DIVINT 15:0
inline constexpr uint32_t FBRD_MASK = 0x3Fu;   // DIVFRAC 5:0
// RXDATA, read-only: DATA 7:0, FRMERR 8, PARERR 9, BRKERR 10, OVRERR 11, NERR 12
// (12-bit entries ConfirmedG; bits Secondary x2).
inline constexpr uint32_t RXDATA_FRMERR = 1u << 8;
inline constexpr uint32_t RXDATA_PARERR = 1u << 9;
inline constexpr uint32_t RXDATA_BRKERR = 1u << 10;
inline constexpr uint32_t RXDATA_OVRERR = 1u << 11;
// Events, Secondary x2: RTOUT 0, FRMERR 1, PARERR 2, BRKERR 3, OVRERR 4, RXNE 5, RXPE 6,
// LINC0 7, LINC1 8, LINOVF 9, RXINT 10, TXINT 11, EOT 12, ADDR_MATCH 13, CTS 14,
// DMA_DONE_RX 15, DMA_DONE_TX 16, NERR 17. IIDX = bit + 1 (ConfirmedG rule); RTOUT's
// IIDX 1 and RXINT's IIDX 11 ConfirmedG (SLAU846A UART interrupt table), as is RTOUT
// clearing when reads empty the receive FIFO. Errata (SLAZ753C): UART_ERR_11 concerns
// the receive timeout; UART_ERR_07 concerns the idle-line mode only.
inline constexpr uint32_t INT_RTOUT = 1u << 0;
inline constexpr uint32_t INT_FRMERR = 1u << 1;
inline constexpr uint32_t INT_OVRERR = 1u << 4;
inline constexpr uint32_t INT_LINC0 = 1u << 7;
inline constexpr uint32_t INT_RX = 1u << 10;
inline constexpr uint32_t EVENTS = 0x3FFFFu;
inline constexpr unsigned FIFO_DEPTH = 4; // ConfirmedG (SLAU846A UART FIFO section)

inline constexpr auto G = Status::ConfirmedG, S = Status::Secondary;
inline constexpr Register TABLE[] = {
    {.name = "CLKDIV",
     .offset = CLKDIV,
     .writable = CLKDIV_RATIO_MASK,
     .status = G,
     .source = "SLAU846A UART table; RATIO mspm0-data"},
    {.name = "CLKSEL",
     .offset = CLKSEL,
     .writable = 0x7u << 1,
     .status = G,
     .source = "SLAU846A UART table; bits mspm0-data, Ada"},
    {.name = "CTL0",
     .offset = CTL0,
     .writable = CTL0_BITS,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "LCRH",
     .offset = LCRH,
     .writable = LCRH_BITS,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    // STAT's value follows the FIFOs; the reset shows both empty.
    {.name = "STAT",
     .offset = STAT,
     .reset = STAT_RXFE | STAT_TXFE,
     .read_only = STAT_BITS,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "IFLS",
     .offset = IFLS,
     .writable = IFLS_BITS,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "IBRD",
     .offset = IBRD,
     .writable = IBRD_MASK,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "FBRD",
     .offset = FBRD,
     .writable = FBRD_MASK,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "GFCTL",
     .offset = 0x1118,
     .model = Model::Absent,
     .status = S,
     .source = "mspm0-data; Zephyr"},
    // Nothing listens to TX in this board.
    {.name = "TXDATA",
     .offset = TXDATA,
     .writable = 0xFFu,
     .readable = false,
     .model = Model::Absent,
     .status = S,
     .source = "mspm0-data; Ada; Zephyr"},
    {.name = "RXDATA",
     .offset = RXDATA,
     .read_only = 0x1FFFu,
     .status = S,
     .source = "mspm0-data; Ada; entries SLAU846A"},
    {.name = "PDBGCTL",
     .offset = 0x1018,
     .model = Model::Absent,
     .status = G,
     .source = "SLAU846A UART table"},
    {.name = "CLKCFG",
     .offset = 0x808,
     .model = Model::Absent,
     .status = G,
     .source = "SLAU846A UART table"},
};
inline constexpr cpu_int::Table CPU_INT =
    cpu_int::table(EVENTS, Model::Implemented, "SLAU846A UART table; bits mspm0-data, Zephyr");

} // namespace keldra::board::reg::uart
