// SPDX-License-Identifier: MIT
// The Cortex-M0+ system control space as the board model reads it (see
// registers.hpp): Arm's ARMv6-M architecture and the Cortex-M0+ documents.
#pragma once

#include "registers.hpp"

namespace keldra::board::reg {

namespace nvic {
inline constexpr uint32_t BASE = 0xE000E100u; // Confirmed (Arm)
inline constexpr uint32_t ISER = 0x000, ICER = 0x080, ISPR = 0x100, ICPR = 0x180;
inline constexpr uint32_t IPR0 = 0x300; // IPR0..IPR7, word access only
inline constexpr unsigned IPR_COUNT = 8;
inline constexpr unsigned IRQ_COUNT = 32;
inline constexpr uint32_t BLOCK_SIZE = IPR0 + 4 * IPR_COUNT;
// Bits 7:6 of each priority byte (two priority bits: Confirmed for the M0+, Vendor
// header for this part); the others read as zero and ignore writes.
inline constexpr uint32_t PRIO_BYTE_MASK = 0xC0u;
inline constexpr uint32_t PRIO_BITS = 0xC0C0C0C0u;
inline constexpr Register TABLE[] = {
    {.name = "ISER", .offset = ISER, .writable = ~0u, .source = "ARMv6-M B3.4"},
    {.name = "ICER", .offset = ICER, .writable = ~0u, .source = "ARMv6-M B3.4"},
    {.name = "ISPR", .offset = ISPR, .writable = ~0u, .source = "ARMv6-M B3.4"},
    {.name = "ICPR", .offset = ICPR, .writable = ~0u, .source = "ARMv6-M B3.4"},
    {.name = "IPR",
     .offset = IPR0,
     .writable = PRIO_BITS,
     .ignored = ~PRIO_BITS,
     .source = "ARMv6-M B3.4",
     .count = IPR_COUNT,
     .first = 0},
};
} // namespace nvic

namespace scb {
inline constexpr uint32_t BASE = 0xE000ED00u; // Confirmed (Arm)
inline constexpr uint32_t CPUID = 0x00, ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SCR = 0x10,
                          CCR = 0x14, SHPR2 = 0x1C, SHPR3 = 0x20;
inline constexpr uint32_t BLOCK_SIZE = SHPR3 + 4;
inline constexpr uint32_t CPUID_M0PLUS_R0P1 = 0x410CC601u;
inline constexpr uint32_t SCR_SLEEPONEXIT = 1u << 1;
inline constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
inline constexpr uint32_t SCR_SEVONPEND = 1u << 4;
// Only SVCall's byte exists in SHPR2 and PendSV's and SysTick's in SHPR3.
inline constexpr uint32_t SHPR2_BITS = 0xC0u << 24;
inline constexpr uint32_t SHPR3_BITS = 0xC0u << 16 | 0xC0u << 24;
inline constexpr Register TABLE[] = {
    {.name = "CPUID",
     .offset = CPUID,
     .reset = CPUID_M0PLUS_R0P1,
     .read_only = ~0u,
     .source = "Cortex-M0+ TRM"},
    {.name = "ICSR", .offset = ICSR, .model = Model::Absent, .source = "ARMv6-M B3.2"},
    // Optional in ARMv6-M; no manual of this part says it has one.
    {.name = "VTOR",
     .offset = VTOR,
     .model = Model::Absent,
     .status = Status::Unconfirmed,
     .source = "ARMv6-M B3.2"},
    {.name = "AIRCR", .offset = AIRCR, .model = Model::Absent, .source = "ARMv6-M B3.2"},
    {.name = "SCR",
     .offset = SCR,
     .writable = SCR_SLEEPONEXIT | SCR_SLEEPDEEP | SCR_SEVONPEND,
     .source = "ARMv6-M B3.2"},
    {.name = "CCR", .offset = CCR, .model = Model::Absent, .source = "ARMv6-M B3.2"},
    {.name = "SHPR2",
     .offset = SHPR2,
     .writable = SHPR2_BITS,
     .ignored = 0x3Fu << 24,
     .source = "ARMv6-M B3.2"},
    {.name = "SHPR3",
     .offset = SHPR3,
     .writable = SHPR3_BITS,
     .ignored = 0x3Fu << 16 | 0x3Fu << 24,
     .source = "ARMv6-M B3.2"},
};
} // namespace scb

// Exception numbers (ARMv6-M B1.5.2); IRQ n is exception 16 + n.
namespace exc {
inline constexpr unsigned NMI = 2;
inline constexpr unsigned HARD_FAULT = 3;
inline constexpr unsigned EXCEPTION_OFFSET = 16;
} // namespace exc

} // namespace keldra::board::reg
