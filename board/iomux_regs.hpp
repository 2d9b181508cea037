// SPDX-License-Identifier: MIT
// IOMUX's pin-mux words as the board model reads them (see registers.hpp).
#pragma once

#include "registers.hpp"

namespace keldra::board::reg::iomux {

inline constexpr uint32_t BASE = 0x40428000u; // Confirmed: C110x datasheet memory map
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
// PINCMn at BASE + 4n, n = 1..29 on this package: ConfirmedG (SLAU846A IOMUX table
// "4h PINCM"); the datasheet's address column is one word too low.
inline constexpr unsigned PINCM_COUNT = 29;
inline constexpr uint32_t PINCM1 = 0x4;
constexpr uint32_t pincm_offset(unsigned index0) { return PINCM1 + 4u * index0; }
// PINCM fields: Confirmed (SLAU893C IOMUX chapter), as in the G-series figure.
inline constexpr uint32_t PF_MASK = 0x3Fu; // 5:0; bit 6 reserved
inline constexpr uint32_t PF_GPIO = 1u;
inline constexpr uint32_t PC = 1u << 7;
inline constexpr uint32_t WAKESTAT = 1u << 13; // read-only
inline constexpr uint32_t PIPD = 1u << 16;
inline constexpr uint32_t PIPU = 1u << 17;
inline constexpr uint32_t INENA = 1u << 18;
inline constexpr uint32_t HYSTEN = 1u << 19; // 1 = on, where the pin has it (ODIO pins)
inline constexpr uint32_t DRV = 1u << 20;
inline constexpr uint32_t HIZ1 = 1u << 25;
inline constexpr uint32_t INV = 1u << 26;
inline constexpr uint32_t WUEN = 1u << 27;
inline constexpr uint32_t WCOMP = 1u << 28;
// Secondary (pin-mux metadata via mspm0-data): UART0 RX is function 2 on PA18.
inline constexpr uint32_t UART0_RX_PF = 2u;

inline constexpr uint32_t PINCM_WRITABLE =
    PF_MASK | PC | PIPD | PIPU | INENA | HYSTEN | DRV | HIZ1 | INV | WUEN | WCOMP;
inline constexpr Register TABLE[] = {
    // Reset value Unconfirmed: no source read gives it; 0 leaves every pin unconnected.
    {.name = "PINCM",
     .offset = PINCM1,
     .writable = PINCM_WRITABLE,
     .read_only = WAKESTAT,
     .source = "SLAU893C IOMUX chapter (fields); SLAU846A (array at 4h)",
     .count = PINCM_COUNT,
     .first = 1},
};

} // namespace keldra::board::reg::iomux
