// SPDX-License-Identifier: MIT
// SYSCTL's clock settings as the board model reads them (see registers.hpp).
#pragma once

#include "registers.hpp"

namespace keldra::board::reg::sysctl {

inline constexpr uint32_t BASE = 0x400AF000u; // Confirmed: C110x datasheet memory map
inline constexpr uint32_t BLOCK_SIZE = 0x3000u;
inline constexpr uint32_t SYSOSCCFG = 0x1100;    // Confirmed: SLAU893C SYSCTL table
inline constexpr uint32_t MCLKCFG = 0x1104;      // Confirmed
inline constexpr uint32_t BORTHRESHOLD = 0x1308; // Confirmed: SLAU893C 2.x register table
// SYSOSCCFG: FREQ 1:0 (0 base 24 MHz, 1 4 MHz, 2 user trim) Confirmed; DISABLESTOP 9,
// DISABLE 10, BLOCKASYNCALL 16 Secondary; FASTCPUEVENT 17, 1 at reset, Confirmed.
inline constexpr uint32_t SYSOSCCFG_FREQ_MASK = 0x3u;
inline constexpr uint32_t SYSOSCCFG_FREQ_BASE = 0u;
inline constexpr uint32_t SYSOSCCFG_FREQ_4M = 1u;
inline constexpr uint32_t SYSOSCCFG_FASTCPUEVENT = 1u << 17;
inline constexpr uint32_t SYSOSCCFG_BITS =
    SYSOSCCFG_FREQ_MASK | 1u << 9 | 1u << 10 | 1u << 16 | SYSOSCCFG_FASTCPUEVENT;
// MCLKCFG: MDIV 3:0 (divide by MDIV + 1), reset 0, Confirmed; USEMFTICK 12, USEHSCLK 16,
// USELFCLK 20, STOPCLKSTBY 21, MCLKDEADCHK 22 Secondary; 11:4 reserved (Confirmed).
inline constexpr uint32_t MCLKCFG_MDIV_MASK = 0xFu;
inline constexpr uint32_t MCLKCFG_BITS =
    MCLKCFG_MDIV_MASK | 1u << 12 | 1u << 16 | 1u << 20 | 1u << 21 | 1u << 22;
inline constexpr uint32_t BORTHRESHOLD_LEVEL_MASK = 0x3u; // Confirmed, reset 0
inline constexpr uint32_t SYSOSCCFG_RESET = SYSOSCCFG_FASTCPUEVENT;
// The oscillator's frequencies: base Confirmed (datasheet), 4 MHz Secondary.
inline constexpr uint32_t SYSOSC_BASE_HZ = 24000000u;
inline constexpr uint32_t SYSOSC_4M_HZ = 4000000u;

inline constexpr Register TABLE[] = {
    {.name = "SYSOSCCFG",
     .offset = SYSOSCCFG,
     .reset = SYSOSCCFG_RESET,
     .writable = SYSOSCCFG_BITS,
     .source = "SLAU893C SYSCTL: offset, FREQ, FASTCPUEVENT and reset"},
    {.name = "MCLKCFG",
     .offset = MCLKCFG,
     .writable = MCLKCFG_BITS,
     .source = "SLAU893C SYSCTL: offset, MDIV, reset 0"},
    {.name = "BORTHRESHOLD",
     .offset = BORTHRESHOLD,
     .writable = BORTHRESHOLD_LEVEL_MASK,
     .source = "SLAU893C SYSCTL: offset, LEVEL, reset 0"},
};

} // namespace keldra::board::reg::sysctl
