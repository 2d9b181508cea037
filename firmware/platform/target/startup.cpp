// SPDX-License-Identifier: MIT
// Reset entry, C++ start-up and the interrupt vector table at address 0.
#include <stdint.h>

#include "core_intrinsics.h" // __StackTop
#include "mspm0c110x_regs.h"

extern "C" {

// Linker script symbols.
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];

int main(void);

[[noreturn]] void Reset_Handler(void);
void Default_Handler(void);

#define KELDRA_DEFAULT(name) void name(void) __attribute__((weak, alias("Default_Handler")))
KELDRA_DEFAULT(NMI_Handler);
KELDRA_DEFAULT(HardFault_Handler);
KELDRA_DEFAULT(SVC_Handler);
KELDRA_DEFAULT(PendSV_Handler);
KELDRA_DEFAULT(SysTick_Handler);
KELDRA_DEFAULT(GROUP0_IRQHandler);
KELDRA_DEFAULT(GPIOA_IRQHandler);
KELDRA_DEFAULT(TIMG8_IRQHandler);
KELDRA_DEFAULT(ADC0_IRQHandler);
KELDRA_DEFAULT(SPI0_IRQHandler);
KELDRA_DEFAULT(UART0_IRQHandler);
KELDRA_DEFAULT(TIMG14_IRQHandler);
KELDRA_DEFAULT(TIMA0_IRQHandler);
KELDRA_DEFAULT(I2C0_IRQHandler);
KELDRA_DEFAULT(DMA_IRQHandler);
#undef KELDRA_DEFAULT

// Word 0 is the initial stack pointer, the rest are handlers.
union Vector {
    const void* stack;
    void (*handler)(void);
};

extern const Vector interruptVectors[mspm0::VECTOR_COUNT];

} // extern "C"

namespace {

// .data and .bss lie next to each other (the linker script checks it), so one
// walk over both copies the initial values and then zero-fills.
[[gnu::always_inline]] inline void init_memory() {
    const uint32_t* src = __data_load;
    // The linker's symbols bound one region, which cppcheck cannot know.
    // cppcheck-suppress comparePointers
    for (uint32_t* dst = __data_start; dst < __bss_end; ++dst) {
        // cppcheck-suppress comparePointers
        *dst = dst < __data_end ? *src++ : 0u;
    }
}

} // namespace

extern "C" {

[[gnu::section(".interruptVectors"),
  gnu::used]] constinit const Vector interruptVectors[mspm0::VECTOR_COUNT] = {
    {.stack = __StackTop},          // 0x00 initial stack pointer
    {.handler = Reset_Handler},     // 0x04 Reset
    {.handler = NMI_Handler},       // 0x08 NMI
    {.handler = HardFault_Handler}, // 0x0C HardFault
    {},                             // 0x10 reserved
    {},                             // 0x14 reserved
    {},                             // 0x18 reserved
    {},                             // 0x1C reserved
    {},                             // 0x20 reserved
    {},                             // 0x24 reserved
    {},                             // 0x28 reserved
    {.handler = SVC_Handler},       // 0x2C SVCall
    {},                             // 0x30 reserved
    {},                             // 0x34 reserved
    {.handler = PendSV_Handler},    // 0x38 PendSV
    {.handler = SysTick_Handler},   // 0x3C SysTick
    {.handler = GROUP0_IRQHandler}, // 0x40 IRQ 0
    {.handler = GPIOA_IRQHandler},  // 0x44 IRQ 1
    {.handler = TIMG8_IRQHandler},  // 0x48 IRQ 2
    {},                             // 0x4C IRQ 3
    {.handler = ADC0_IRQHandler},   // 0x50 IRQ 4
    {},                             // 0x54 IRQ 5
    {},                             // 0x58 IRQ 6
    {},                             // 0x5C IRQ 7
    {},                             // 0x60 IRQ 8
    {.handler = SPI0_IRQHandler},   // 0x64 IRQ 9
    {},                             // 0x68 IRQ 10
    {},                             // 0x6C IRQ 11
    {},                             // 0x70 IRQ 12
    {},                             // 0x74 IRQ 13
    {},                             // 0x78 IRQ 14
    {.handler = UART0_IRQHandler},  // 0x7C IRQ 15
    {.handler = TIMG14_IRQHandler}, // 0x80 IRQ 16
    {},                             // 0x84 IRQ 17
    {.handler = TIMA0_IRQHandler},  // 0x88 IRQ 18
    {},                             // 0x8C IRQ 19
    {},                             // 0x90 IRQ 20
    {},                             // 0x94 IRQ 21
    {},                             // 0x98 IRQ 22
    {},                             // 0x9C IRQ 23
    {.handler = I2C0_IRQHandler},   // 0xA0 IRQ 24
    {},                             // 0xA4 IRQ 25
    {},                             // 0xA8 IRQ 26
    {},                             // 0xAC IRQ 27
    {},                             // 0xB0 IRQ 28
    {},                             // 0xB4 IRQ 29
    {},                             // 0xB8 IRQ 30
    {.handler = DMA_IRQHandler},    // 0xBC IRQ 31
};

// Memory set-up, then the application. main never returns.
void Reset_Handler(void) {
    init_memory();
    // A branch: main never returns, and the compiler makes no tail calls in this
    // instruction set, so a call would leave a return behind that never comes.
    __asm volatile("b main");
    __builtin_unreachable();
}

void Default_Handler(void) {
    for (;;) {
    }
}

} // extern "C"
