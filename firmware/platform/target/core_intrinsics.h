// SPDX-License-Identifier: MIT
// Cortex-M0+ core operations on the chip.
#pragma once

#include <stdint.h>

extern "C" {

[[gnu::always_inline]] inline uint32_t __get_PRIMASK(void) {
    uint32_t value; // NOLINT(cppcoreguidelines-init-variables): the asm's output operand
    __asm volatile("mrs %0, primask" : "=r"(value)::"memory");
    return value;
}

[[gnu::always_inline]] inline void __set_PRIMASK(uint32_t value) {
    __asm volatile("msr primask, %0" ::"r"(value) : "memory");
}

[[gnu::always_inline]] inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }

[[gnu::always_inline]] inline void __WFI(void) { __asm volatile("wfi" ::: "memory"); }

} // extern "C"

// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): the linker defines it
extern "C" uint32_t __StackTop[]; // linker script: the top of SRAM

namespace keldra::core {

// For a caller that never returns and keeps nothing on the stack from here on:
// the main stack pointer goes back to the top, so that the frames of the start-up
// path, which the compiler saves even in functions that never return, are not
// under every interrupt. The compiler has no way to drop a frame it made itself.
[[gnu::always_inline]] inline void release_thread_stack() {
    __asm volatile("msr msp, %0" ::"r"(__StackTop) : "memory");
}

// Busy wait of `cycles` CPU cycles: passes of exactly four cycles (subs 1, nop 1,
// taken bhi 2), counting down by 4 until the count is used up.
[[gnu::always_inline]] inline void delay_cycles(uint32_t cycles) {
    __asm volatile(".syntax unified\n"
                   "1: subs %0, %0, #4\n"
                   "   nop\n"
                   "   bhi 1b\n"
                   : "+l"(cycles)
                   :
                   : "cc");
}

} // namespace keldra::core
