// SPDX-License-Identifier: MIT
// TIMG14's registers as the board model reads them (see registers.hpp).
#pragma once

#include "registers.hpp"

namespace keldra::board::reg::timer {

inline constexpr uint32_t TIMG14_BASE = 0x40084000u; // Confirmed: SLASF90B Table 8-6
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr uint32_t CLKDIV = 0x1000;     // Confirmed (SLAU893C TIMx table)
inline constexpr uint32_t CLKSEL = 0x1008;     // Confirmed
inline constexpr uint32_t PDBGCTL = 0x1018;    // Confirmed
inline constexpr uint32_t CCLKCTL = 0x1108;    // Secondary x2 (COMMONREGS at 0x1100)
inline constexpr uint32_t CPS = 0x110C;        // Secondary x2
inline constexpr uint32_t CTR = 0x1800;        // Secondary x2 (COUNTERREGS at 0x1800)
inline constexpr uint32_t CTRCTL = 0x1804;     // Secondary x2
inline constexpr uint32_t LOAD = 0x1808;       // Secondary x2
inline constexpr uint32_t CC_01_0 = 0x1810;    // Secondary x2
inline constexpr uint32_t CCCTL_01_0 = 0x1830; // Secondary x2
// Fields, Secondary x2 unless marked.
inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x7u; // divide by RATIO + 1
inline constexpr uint32_t CLKSEL_LFCLK = 1u << 1;
inline constexpr uint32_t CLKSEL_MFCLK = 1u << 2;
inline constexpr uint32_t CLKSEL_BUSCLK = 1u << 3;
inline constexpr uint32_t CCLKCTL_CLKEN = 1u << 0;
inline constexpr uint32_t CPS_PCNT_MASK = 0xFFu; // divide by PCNT + 1
inline constexpr uint32_t CTRCTL_EN = 1u << 0; // clears itself at zero when REPEAT = 0 (ConfirmedG)
inline constexpr uint32_t CTRCTL_REPEAT_SHIFT = 1; // 3:1; 1 reloads after zero (ConfirmedG)
inline constexpr uint32_t CTRCTL_REPEAT_MASK = 0x7u << 1;
inline constexpr uint32_t CTRCTL_CM_SHIFT = 4; // 5:4; 0 down, 1 up/down, 2 up (codes ConfirmedG)
inline constexpr uint32_t CTRCTL_CM_MASK = 0x3u << 4;
inline constexpr uint32_t CTRCTL_CVAE_SHIFT = 28; // 29:28; 0 LOAD, 1 unchanged, 2 zero (ConfirmedG)
inline constexpr uint32_t CTRCTL_CVAE_MASK = 0x3u << 28;
// CLC 9:7, CAC 12:10, CZC 15:13, DRB 17, FB 18, FRB 19, SLZERCNEZ 23, PLEN 24.
inline constexpr uint32_t CTRCTL_BITS = CTRCTL_EN | CTRCTL_REPEAT_MASK | CTRCTL_CM_MASK |
                                        0x1FFu << 7 | 0x7u << 17 | 0x3u << 23 | CTRCTL_CVAE_MASK;
inline constexpr uint32_t CCCTL_COC = 1u << 17; // 0 compare, 1 capture
// CCOND 2:0, ACOND 6:4, LCOND 10:8, ZCOND 14:12, COC 17, CCUPD 20:18, CC2SELU 24:22,
// SCERCNEZ 25, CCACTUPD 28:26, CC2SELD 31:29.
inline constexpr uint32_t CCCTL_BITS = 0x7u | 0x7u << 4 | 0x7u << 8 | 0x7u << 12 | CCCTL_COC |
                                       0x7u << 18 | 0x7u << 22 | 1u << 25 | 0x7u << 26 | 0x7u << 29;
// Events: Z 0 and L 1 (IIDX 1 and 2: ConfirmedG, SLAU846A TIMx interrupts), CCD0-3 4-7
// (CCD0's IIDX 5 ConfirmedG), CCU0-3 8-11, CCD4/5 12/13, CCU4/5 14/15, F 24, TOV 25,
// REPC 26, DC 27, QEIERR 28 (Secondary).
inline constexpr uint32_t INT_ZERO = 1u << 0;
inline constexpr uint32_t INT_LOAD = 1u << 1;
inline constexpr uint32_t INT_CCD0 = 1u << 4;
inline constexpr uint32_t EVENTS = 0xFFF3u | 0x1Fu << 24;

inline constexpr auto S = Status::Secondary;
inline constexpr Register TABLE[] = {
    {.name = "CLKDIV",
     .offset = CLKDIV,
     .writable = CLKDIV_RATIO_MASK,
     .source = "SLAU893C TIMx table; RATIO mspm0-data, Ada"},
    {.name = "CLKSEL",
     .offset = CLKSEL,
     .writable = CLKSEL_LFCLK | CLKSEL_MFCLK | CLKSEL_BUSCLK,
     .source = "SLAU893C TIMx table; bits mspm0-data, Ada"},
    {.name = "PDBGCTL", .offset = PDBGCTL, .model = Model::Absent, .source = "SLAU893C TIMx table"},
    {.name = "CCLKCTL",
     .offset = CCLKCTL,
     .writable = CCLKCTL_CLKEN,
     .status = S,
     .source = "mspm0-data; Ada"},
    {.name = "CPS",
     .offset = CPS,
     .writable = CPS_PCNT_MASK,
     .status = S,
     .source = "mspm0-data; Ada"},
    // The counter's width on this instance: Unconfirmed; the model keeps 32 bits.
    {.name = "CTR", .offset = CTR, .writable = ~0u, .status = S, .source = "mspm0-data; Ada"},
    {.name = "CTRCTL",
     .offset = CTRCTL,
     .writable = CTRCTL_BITS,
     .status = S,
     .source = "mspm0-data; Ada; codes SLAU846A"},
    {.name = "LOAD", .offset = LOAD, .writable = ~0u, .status = S, .source = "mspm0-data; Ada"},
    {.name = "CC_01_0",
     .offset = CC_01_0,
     .writable = ~0u,
     .status = S,
     .source = "mspm0-data; Ada"},
    {.name = "CCCTL_01_0",
     .offset = CCCTL_01_0,
     .writable = CCCTL_BITS,
     .status = S,
     .source = "mspm0-data; Ada"},
};
inline constexpr cpu_int::Table CPU_INT =
    cpu_int::table(EVENTS, Model::Implemented, "SLAU893C TIMx table; bits mspm0-data, Ada");

} // namespace keldra::board::reg::timer
