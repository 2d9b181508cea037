// SPDX-License-Identifier: MIT
// Register map of the MSPM0C110x: addresses, offsets, bits and keys, each with
// the status of what settles it.
//
// Status of each fact:
//   [C]  confirmed in a C-series document or an Arm document; "TRM §n" is
//        chapter n of the C-series technical reference manual (SLAU893C):
//        §2 PMCU/SYSCTL, §9 IOMUX, GPIO for the GPIO chapter
//   [G]  confirmed for the same IP in the G/L-series reference manual
//   [S]  third-party register definitions agree (two or more)
//   [D]  derived from confirmed facts
//   [U]  UNCONFIRMED: no usable source settles it; the value is our best reading
#pragma once

#include <stdint.h>

#include "mspm0c1104_memory.h"

namespace mspm0 {

// ---- memory map [C] -------------------------------------------------------
inline constexpr uint32_t FLASH_BASE = MSPM0_FLASH_ORIGIN;
inline constexpr uint32_t FLASH_SIZE = MSPM0_FLASH_LENGTH; // MSPM0C1104
inline constexpr uint32_t SRAM_BASE = MSPM0_SRAM_ORIGIN;
inline constexpr uint32_t SRAM_SIZE = MSPM0_SRAM_LENGTH;
inline constexpr uint32_t INITIAL_SP = SRAM_BASE + SRAM_SIZE;
inline constexpr uint32_t PERIPH_BASE = 0x40000000u; // 16 MB peripheral region
inline constexpr uint32_t PERIPH_SIZE = 0x01000000u;
inline constexpr uint32_t SCS_BASE = 0xE000E000u; // system control space
inline constexpr uint32_t SCS_SIZE = 0x1000u;
inline constexpr unsigned VECTOR_COUNT = MSPM0_VECTOR_COUNT; // [G]

// ---- clocks -----------------------------------------------------------------
inline constexpr uint32_t SYSOSC_BASE_HZ = 24000000u; // [C]
inline constexpr uint32_t SYSOSC_4M_HZ = 4000000u;    // [S]

// ---- common power/reset block of every powered peripheral ---------------------
namespace gprcm {
inline constexpr uint32_t PWREN = 0x800;                 // [C] offset
inline constexpr uint32_t RSTCTL = 0x804;                // [C] offset
inline constexpr uint32_t STAT = 0x814;                  // [C] offset
inline constexpr uint32_t PWREN_KEY = 0x26000000u;       // [C] TRM GPIO: KEY 0x26 in 31:24
inline constexpr uint32_t PWREN_ENABLE = 1u << 0;        // [C] TRM GPIO
inline constexpr uint32_t RSTCTL_KEY = 0xB1000000u;      // [C] TRM GPIO: KEY 0xB1 in 31:24
inline constexpr uint32_t RSTCTL_RESETASSERT = 1u << 0;  // [C] TRM GPIO
inline constexpr uint32_t RSTCTL_RESETSTKYCLR = 1u << 1; // [C] TRM GPIO
inline constexpr uint32_t STAT_RESETSTKY = 1u << 16;     // [C] TRM GPIO
inline constexpr uint32_t KEY_MASK = 0xFF000000u;
} // namespace gprcm

// ---- CPU interrupt event block, shared by GPIO, timers and UART [C]/[G] ---------
// Reading IIDX returns the highest-priority pending unmasked event, the lowest
// bit first, as bit + 1 (0 for none), and clears it in RIS/MIS; writing 1s to
// ISET sets those RIS bits (and MIS where IMASK has them) as the event would,
// and to ICLR clears them. [C] SLAU893C §7.2.5.1-7.2.5.2 (interrupt registers);
// bit + 1 [G] SLAU846A. [U] whether ICLR leaves an event whose condition is still
// present pending (a reading of the board model).
namespace cpu_int {
inline constexpr uint32_t IIDX = 0x1020;
inline constexpr uint32_t IMASK = 0x1028;
inline constexpr uint32_t RIS = 0x1030;
inline constexpr uint32_t MIS = 0x1038;
inline constexpr uint32_t ISET = 0x1040;
inline constexpr uint32_t ICLR = 0x1048;
} // namespace cpu_int

// ---- GPIOA (GPIO0) --------------------------------------------------------------
namespace gpio {
inline constexpr uint32_t GPIOA_BASE = 0x400A0000u; // [C]
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr uint32_t DOUT31_0 = 0x1280;    // [C] TRM GPIO
inline constexpr uint32_t DOUTSET31_0 = 0x1290; // [C] TRM GPIO write 1s to set, write-only
inline constexpr uint32_t DOUTCLR31_0 = 0x12A0; // [C] TRM GPIO write 1s to clear, write-only
inline constexpr uint32_t DOUTTGL31_0 = 0x12B0; // [C] TRM GPIO
inline constexpr uint32_t DOE31_0 = 0x12C0;     // [C] TRM GPIO
inline constexpr uint32_t DOESET31_0 = 0x12D0;  // [C] TRM GPIO
inline constexpr uint32_t DOECLR31_0 = 0x12E0;  // [C] TRM GPIO
inline constexpr uint32_t DIN31_0 = 0x1380;     // [C] TRM GPIO
} // namespace gpio

// ---- IOMUX ----------------------------------------------------------------------
namespace iomux {
inline constexpr uint32_t BASE = 0x40428000u; // [C]
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr unsigned PINCM_COUNT = 29; // PINCM1..PINCM29 on this package
// PINCMn sits at BASE + 4*n; the zero-based enumerator is n-1. [C] TRM §9
constexpr uint32_t pincm_offset(uint32_t index0) { return 4u * (index0 + 1u); }
// PINCM fields [C] TRM §9
inline constexpr uint32_t PF_MASK = 0x3Fu; // pin function, 1 = GPIO
inline constexpr uint32_t PF_GPIO = 1u;
inline constexpr uint32_t PC = 1u << 7;        // connected
inline constexpr uint32_t WAKESTAT = 1u << 13; // read-only
inline constexpr uint32_t PIPD = 1u << 16;     // pull-down
inline constexpr uint32_t PIPU = 1u << 17;     // pull-up
inline constexpr uint32_t INENA = 1u << 18;    // input buffer on
// HYSTEN: 1 enables the input hysteresis (0 disables it). Only the 5 V-tolerant
// open-drain pins (ODIO) have it; standard-drive pins have no hysteresis
// control. PA0 is one that has it.
inline constexpr uint32_t HYSTEN = 1u << 19;
inline constexpr uint32_t DRV = 1u << 20;
inline constexpr uint32_t HIZ1 = 1u << 25;
inline constexpr uint32_t INV = 1u << 26;
inline constexpr uint32_t WUEN = 1u << 27;  // wake-up enable
inline constexpr uint32_t WCOMP = 1u << 28; // wake-up compare level
inline constexpr uint32_t UART0_RX_PF = 2u; // [S] pin function of UART0 RX on PA18
} // namespace iomux

// ---- SYSCTL -----------------------------------------------------------------------
namespace sysctl {
inline constexpr uint32_t BASE = 0x400AF000u; // [C]
inline constexpr uint32_t BLOCK_SIZE = 0x3000u;
inline constexpr uint32_t SYSOSCCFG = 0x1100;    // [C] offset
inline constexpr uint32_t MCLKCFG = 0x1104;      // [C] offset
inline constexpr uint32_t BORTHRESHOLD = 0x1308; // [C] TRM §2 offset
// SYSOSCCFG.FREQ 1:0: 0 = base (24 MHz), 1 = 4 MHz, 2 = user trim. [C] TRM §2
inline constexpr uint32_t SYSOSCCFG_FREQ_MASK = 0x3u;
inline constexpr uint32_t SYSOSCCFG_FREQ_BASE = 0u;
inline constexpr uint32_t SYSOSCCFG_FREQ_4M = 1u;
// FASTCPUEVENT: an interrupt to the CPU asserts a fast clock request; 1 at
// reset. [C] TRM §2
inline constexpr uint32_t SYSOSCCFG_FASTCPUEVENT = 1u << 17;
inline constexpr uint32_t MCLKCFG_MDIV_MASK = 0xFu;       // [C] TRM §2 divide by MDIV+1
inline constexpr uint32_t BORTHRESHOLD_LEVEL_MASK = 0x3u; // [C] TRM §2
// Reset values [C] TRM §2: FASTCPUEVENT set, base frequency; MCLK undivided
// (bits 11:4 reserved: no wait-state field, SYSCTL manages flash wait states);
// BOR level 0.
inline constexpr uint32_t SYSOSCCFG_RESET = SYSOSCCFG_FASTCPUEVENT;
inline constexpr uint32_t MCLKCFG_RESET = 0u;
inline constexpr uint32_t BORTHRESHOLD_RESET = 0u;
} // namespace sysctl

// ---- TIMG14 -------------------------------------------------------------------------
namespace timer {
inline constexpr uint32_t TIMG14_BASE = 0x40084000u; // [C]
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr uint32_t CLKDIV = 0x1000;     // [C] RATIO 2:0, divide by RATIO+1 [S]
inline constexpr uint32_t CLKSEL = 0x1008;     // [C]
inline constexpr uint32_t CCLKCTL = 0x1108;    // [S] CLKEN bit 0
inline constexpr uint32_t CPS = 0x110C;        // [S] PCNT 7:0, divide by PCNT+1
inline constexpr uint32_t CTR = 0x1800;        // [S]
inline constexpr uint32_t CTRCTL = 0x1804;     // [S]
inline constexpr uint32_t LOAD = 0x1808;       // [S]
inline constexpr uint32_t CC_01_0 = 0x1810;    // [S]
inline constexpr uint32_t CCCTL_01_0 = 0x1830; // [S]
inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x7u;
inline constexpr uint32_t CLKSEL_LFCLK = 1u << 1;  // [S]
inline constexpr uint32_t CLKSEL_MFCLK = 1u << 2;  // [S]
inline constexpr uint32_t CLKSEL_BUSCLK = 1u << 3; // [S]
inline constexpr uint32_t CCLKCTL_CLKEN = 1u << 0; // [S]
inline constexpr uint32_t CPS_PCNT_MASK = 0xFFu;
inline constexpr uint32_t CTRCTL_EN = 1u << 0; // [S]
// Down count (CM = 0) with REPEAT = 1 reloads LOAD at zero; the zero-to-LOAD step
// takes a count, so zero events come every LOAD + 1 counts. [D] from TRM text
inline constexpr uint32_t CTRCTL_REPEAT_SHIFT = 1; // [S] 3:1, 1 = reload after zero
inline constexpr uint32_t CTRCTL_REPEAT_MASK = 0x7u << 1;
inline constexpr uint32_t CTRCTL_CM_SHIFT = 4; // [S] 5:4, 0 = down
inline constexpr uint32_t CTRCTL_CM_MASK = 0x3u << 4;
inline constexpr uint32_t CTRCTL_CVAE_SHIFT = 28; // [S] 29:28, 0 = start from LOAD
inline constexpr uint32_t CTRCTL_CVAE_MASK = 0x3u << 28;
inline constexpr uint32_t CCCTL_COC = 1u << 17; // [S] 0 compare, 1 capture
// IIDX values 1 = zero, 2 = load, 5 = CCD0: [G] SLAU846A, TIMx interrupt table.
inline constexpr uint32_t INT_ZERO = 1u << 0; // [S] zero event; IIDX 1 [G]
inline constexpr uint32_t INT_LOAD = 1u << 1; // [S] load event; IIDX 2 [G]
// Compare mode: the counter equal to CC0 while counting down. [S] bit; IIDX 5 [G]
inline constexpr uint32_t INT_CCD0 = 1u << 4;
} // namespace timer

// ---- UART0 ----------------------------------------------------------------------------
namespace uart {
inline constexpr uint32_t UART0_BASE = 0x40108000u; // [C]
inline constexpr uint32_t BLOCK_SIZE = 0x2000u;
inline constexpr uint32_t CLKDIV = 0x1000; // [G] RATIO 2:0
inline constexpr uint32_t CLKSEL = 0x1008; // [G] BUSCLK_SEL bit 3 [S]
inline constexpr uint32_t CTL0 = 0x1100;   // [S]
inline constexpr uint32_t LCRH = 0x1104;   // [S]
inline constexpr uint32_t STAT = 0x1108;   // [S]
inline constexpr uint32_t IFLS = 0x110C;   // [S]
inline constexpr uint32_t IBRD = 0x1110;   // [S]
inline constexpr uint32_t FBRD = 0x1114;   // [S]
inline constexpr uint32_t TXDATA = 0x1120; // [S]
inline constexpr uint32_t RXDATA = 0x1124; // [S]
inline constexpr uint32_t CLKDIV_RATIO_MASK = 0x7u;
inline constexpr uint32_t CLKSEL_BUSCLK = 1u << 3;
inline constexpr uint32_t CTL0_ENABLE = 1u << 0;      // [S]
inline constexpr uint32_t CTL0_RXE = 1u << 3;         // [S]
inline constexpr uint32_t CTL0_TXE = 1u << 4;         // [S]
inline constexpr uint32_t CTL0_MODE_MASK = 0x7u << 8; // [S] 0 = UART
inline constexpr uint32_t CTL0_RTSEN = 1u << 13;      // [S]
inline constexpr uint32_t CTL0_CTSEN = 1u << 14;      // [S]
inline constexpr uint32_t CTL0_HSE_SHIFT = 15;        // [S] 16:15, 0 = 16x, 1 = 8x, 2 = 3x
inline constexpr uint32_t CTL0_HSE_MASK = 0x3u << 15;
// Samples per bit for an HSE code; 0 for the reserved code.
constexpr uint32_t oversampling_of(uint32_t hse) {
    return hse == 0 ? 16u : hse == 1 ? 8u : hse == 2 ? 3u : 0u;
}
inline constexpr uint32_t CTL0_FEN = 1u << 17; // [S]
inline constexpr uint32_t LCRH_PEN = 1u << 1;  // [S]
inline constexpr uint32_t LCRH_EPS = 1u << 2;  // [S]
inline constexpr uint32_t LCRH_STP2 = 1u << 3; // [S]
inline constexpr uint32_t LCRH_WLEN_SHIFT = 4; // [S] 5:4, 3 = 8 bits
inline constexpr uint32_t LCRH_WLEN_MASK = 0x3u << 4;
// The receive FIFO's empty and full flags (full: FIFO_DEPTH entries). [G] flags
// exist (SLAU846A, UART FIFOs); [S] bits
inline constexpr uint32_t STAT_RXFE = 1u << 2;
inline constexpr uint32_t STAT_RXFF = 1u << 3;
inline constexpr uint32_t STAT_TXFE = 1u << 6;     // [S]
inline constexpr uint32_t IFLS_RXIFLSEL_SHIFT = 4; // [S] 6:4
inline constexpr uint32_t IFLS_RXIFLSEL_MASK = 0x7u << 4;
// RXIFLSEL codes [S]: 1 = 1/4, 2 = 1/2, 3 = 3/4, 5 = full, 7 = not empty.
// [U] UART0 sits in the low-power domain PD0 (SLASF90B), where the "ULP domain"
// forms 0 (1/4) and 4 (full) may apply instead.
inline constexpr uint32_t IBRD_MASK = 0xFFFFu;
inline constexpr uint32_t FBRD_MASK = 0x3Fu;
inline constexpr uint32_t RXDATA_DATA_MASK = 0xFFu;
inline constexpr uint32_t RXDATA_FRMERR = 1u << 8;  // [S]
inline constexpr uint32_t RXDATA_PARERR = 1u << 9;  // [S]
inline constexpr uint32_t RXDATA_BRKERR = 1u << 10; // [S]
inline constexpr uint32_t RXDATA_OVRERR = 1u << 11; // [S]
// Event bits [S]; IIDX = bit + 1 [G]. The receive event ranks below an overrun,
// so an IIDX read that names it leaves no overrun pending. RTOUT IIDX 1 and RXINT
// IIDX 11: [G] SLAU846A, UART interrupt table.
inline constexpr uint32_t INT_RTOUT = 1u << 0;  // [S] IIDX 1 [G]
inline constexpr uint32_t INT_FRMERR = 1u << 1; // [S]
inline constexpr uint32_t INT_OVRERR = 1u << 4; // [S] IIDX 5
inline constexpr uint32_t INT_RX = 1u << 10;    // [S] IIDX 11 [G]
// 4 entries, off out of reset, on with FEN. [G] SLAU846A, UART FIFOs (not stated
// in a C-series document)
inline constexpr unsigned FIFO_DEPTH = 4;
// On overrun the oldest entry is overwritten with the received character and
// OVRERR is set in RIS. [G] SLAU846A, UART FIFOs (the RXDATA.OVRERR field text
// reads as the incoming character lost instead).
} // namespace uart

// ---- UART0 receive timeout and the LIN counter's compare event ----------------------------
// Sources: third-party register definitions of IFLS and CPU_INT, and the
// C1103/C1104 errata SLAZ753C (UART_ERR_11; UART_ERR_07 concerns the idle-line
// mode only, which this UART is not set to). RTOUT clears when reads empty the
// receive FIFO [G] SLAU846A, UART interrupts.
namespace uart {
// IFLS.RXTOSEL 11:8 [S]: receive timeout in bit periods, 0 = off, so at most 15.
inline constexpr uint32_t IFLS_RXTOSEL_SHIFT = 8;
inline constexpr uint32_t IFLS_RXTOSEL_MASK = 0xFu << 8;
inline constexpr uint32_t RXTOSEL_MAX_BITS = 15;
// [U] when the timeout starts counting (SLAZ753C UART_ERR_11): from the last
// character's stop-bit sample or from its start bit. It raises RTOUT while the
// receive FIFO holds data and no start bit has begun for RXTOSEL bit periods.
// CPU_INT.LINC0 bit 7, IIDX 8 [S]: the LIN counter's compare match; [U] that
// ISET raises it.
inline constexpr uint32_t INT_LINC0 = 1u << 7;
} // namespace uart

// ---- Cortex-M0+ NVIC and SCB [C] -------------------------------------------------------
// Arm ARMv6-M: writing 1s to ISPR pends those lines, whose handlers then run as
// if the peripheral had raised them.
namespace nvic {
inline constexpr uint32_t ISER = 0xE000E100u;
inline constexpr uint32_t ICER = 0xE000E180u;
inline constexpr uint32_t ISPR = 0xE000E200u;
inline constexpr uint32_t ICPR = 0xE000E280u;
inline constexpr uint32_t IPR0 = 0xE000E400u; // IPR0..IPR7, word access only
inline constexpr unsigned IPR_COUNT = 8;
inline constexpr unsigned PRIO_BITS = 2; // [C] Cortex-M0+: four levels, bits 7:6 of each byte
inline constexpr uint32_t PRIO_BYTE_MASK = 0xFFu << (8 - PRIO_BITS) & 0xFFu;
inline constexpr unsigned IRQ_COUNT = 32;
} // namespace nvic

namespace scb {
inline constexpr uint32_t CPUID = 0xE000ED00u;
inline constexpr uint32_t ICSR = 0xE000ED04u;
inline constexpr uint32_t VTOR = 0xE000ED08u; // [U] presence on this part
inline constexpr uint32_t AIRCR = 0xE000ED0Cu;
inline constexpr uint32_t SCR = 0xE000ED10u;
inline constexpr uint32_t CCR = 0xE000ED14u;
inline constexpr uint32_t SHPR2 = 0xE000ED1Cu;
inline constexpr uint32_t SHPR3 = 0xE000ED20u;
inline constexpr uint32_t SCR_SLEEPONEXIT = 1u << 1;
inline constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
inline constexpr uint32_t SCR_SEVONPEND = 1u << 4;
} // namespace scb

// ---- exception and interrupt numbers [C] ---------------------------------------------
// Cortex-M0+ (ARMv6-M) exception numbers; IRQ n is exception 16 + n.
namespace exc {
inline constexpr unsigned RESET = 1;
inline constexpr unsigned NMI = 2;
inline constexpr unsigned HARD_FAULT = 3;
inline constexpr unsigned SVCALL = 11;
inline constexpr unsigned PENDSV = 14;
inline constexpr unsigned SYSTICK = 15;
} // namespace exc

namespace irq {
inline constexpr unsigned UART0_INT = 15;
inline constexpr unsigned TIMG14_INT = 16;
inline constexpr unsigned EXCEPTION_OFFSET = 16; // exception number = IRQ + 16
} // namespace irq

} // namespace mspm0
