// Reset entry, C++ start-up and the interrupt vector table at address 0.
#include <stdint.h>

#include "mspm0c110x_regs.h"

extern "C" {

// Linker script symbols.
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __StackTop[];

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
    for (uint32_t* dst = __data_start; dst < __bss_end; ++dst) {
        *dst = dst < __data_end ? *src++ : 0u;
    }
}

} // namespace

extern "C" {

[[gnu::section(".interruptVectors"),
  gnu::used]] constinit const Vector interruptVectors[mspm0::VECTOR_COUNT] = {
    {.stack = __StackTop},
    {.handler = Reset_Handler},
    {.handler = NMI_Handler},
    {.handler = HardFault_Handler},
    {},
    {},
    {},
    {},
    {},
    {},
    {}, // 4-10 reserved
    {.handler = SVC_Handler},
    {},
    {}, // 12, 13 reserved
    {.handler = PendSV_Handler},
    {.handler = SysTick_Handler},
    {.handler = GROUP0_IRQHandler}, // IRQ 0
    {.handler = GPIOA_IRQHandler},  // IRQ 1
    {.handler = TIMG8_IRQHandler},  // IRQ 2
    {},                             // IRQ 3
    {.handler = ADC0_IRQHandler},   // IRQ 4
    {},
    {},
    {},
    {},                           // IRQ 5-8
    {.handler = SPI0_IRQHandler}, // IRQ 9
    {},
    {},
    {},
    {},
    {},                             // IRQ 10-14
    {.handler = UART0_IRQHandler},  // IRQ 15
    {.handler = TIMG14_IRQHandler}, // IRQ 16
    {},                             // IRQ 17
    {.handler = TIMA0_IRQHandler},  // IRQ 18
    {},
    {},
    {},
    {},
    {},                           // IRQ 19-23
    {.handler = I2C0_IRQHandler}, // IRQ 24
    {},
    {},
    {},
    {},
    {},
    {},                          // IRQ 25-30
    {.handler = DMA_IRQHandler}, // IRQ 31
};

// Memory set-up, then the application. main never returns.
void Reset_Handler(void) {
    init_memory();
    main();
    for (;;) {
    }
}

void Default_Handler(void) {
    for (;;) {
    }
}

} // extern "C"
