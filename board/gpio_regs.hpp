// SPDX-License-Identifier: MIT
// GPIOA's registers as the board model reads them (see registers.hpp).
#pragma once

#include "registers.hpp"

namespace keldra::board::reg::gpio {

inline constexpr uint32_t GPIOA_BASE = 0x400A0000u; // Confirmed: C110x datasheet memory map
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;     // Secondary: the next block starts there
// Data registers: Secondary x2 (the SLAU893C GPIO table is cut off before 0x1200);
// the set/clear/toggle registers take 1s and are write-only.
inline constexpr uint32_t DOUT31_0 = 0x1280;
inline constexpr uint32_t DOUTSET31_0 = 0x1290;
inline constexpr uint32_t DOUTCLR31_0 = 0x12A0;
inline constexpr uint32_t DOUTTGL31_0 = 0x12B0;
inline constexpr uint32_t DOE31_0 = 0x12C0;
inline constexpr uint32_t DOESET31_0 = 0x12D0;
inline constexpr uint32_t DOECLR31_0 = 0x12E0;
inline constexpr uint32_t DIN31_0 = 0x1380;

inline constexpr uint32_t ALL = ~0u;
inline constexpr auto S = Status::Secondary;
inline constexpr Register TABLE[] = {
    {.name = "DOUT31_0",
     .offset = DOUT31_0,
     .writable = ALL,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOUTSET31_0",
     .offset = DOUTSET31_0,
     .writable = ALL,
     .readable = false,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOUTCLR31_0",
     .offset = DOUTCLR31_0,
     .writable = ALL,
     .readable = false,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOUTTGL31_0",
     .offset = DOUTTGL31_0,
     .writable = ALL,
     .readable = false,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOE31_0",
     .offset = DOE31_0,
     .writable = ALL,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOESET31_0",
     .offset = DOESET31_0,
     .writable = ALL,
     .readable = false,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    {.name = "DOECLR31_0",
     .offset = DOECLR31_0,
     .writable = ALL,
     .readable = false,
     .status = S,
     .source = "mspm0-data; Ada GPIO"},
    // Only driven pins have a level in the model; the input side is not modelled.
    {.name = "DIN31_0",
     .offset = DIN31_0,
     .read_only = ALL,
     .status = S,
     .source = "mspm0-data; Ada GPIO; meaning SLAU846A"},
    {.name = "CLKOVR", .offset = 0x1010, .model = Model::Absent, .source = "SLAU893C GPIO table"},
    {.name = "PDBGCTL", .offset = 0x1018, .model = Model::Absent, .source = "SLAU893C GPIO table"},
    {.name = "DOUT3_0..DOUT31_28",
     .offset = 0x1200,
     .model = Model::Absent,
     .status = S,
     .source = "byte aliases, mspm0-data",
     .count = 8},
    {.name = "DIN3_0..DIN31_28",
     .offset = 0x1300,
     .model = Model::Absent,
     .status = S,
     .source = "byte aliases, mspm0-data",
     .count = 8},
};
// The GPIO's event block exists; no GPIO interrupt is wired in this model.
inline constexpr cpu_int::Table CPU_INT = cpu_int::table(ALL, Model::Absent, "SLAU893C GPIO table");

} // namespace keldra::board::reg::gpio
