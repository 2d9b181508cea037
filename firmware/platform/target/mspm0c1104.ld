/* MSPM0C1104: 16 KB flash at 0, 1 KB SRAM at 0x20000000. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 16K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 1K
}

/* Reserved at the top of SRAM. The deepest use is a tick pre-empting the
   receive interrupt inside a motor operation; the memory report shows it. */
STACK_SIZE = 256;

ENTRY(Reset_Handler)

SECTIONS
{
    .intvecs ORIGIN(FLASH) :
    {
        KEEP(*(.interruptVectors))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* Static constructors are not allowed: this must stay empty. */
    .init_array :
    {
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    } > FLASH

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    __StackTop = ORIGIN(SRAM) + LENGTH(SRAM);
    __StackLimit = __StackTop - STACK_SIZE;
    .stack __StackLimit (NOLOAD) :
    {
        . += STACK_SIZE;
    } > SRAM

    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*)
    }
}

ASSERT(ADDR(.intvecs) == 0, "the interrupt vector table must be at address 0")
ASSERT(SIZEOF(.intvecs) == 48 * 4, "the interrupt vector table must be 48 words")
ASSERT(SIZEOF(.init_array) == 0, "static constructors found: firmware state must be constant-initialised")
ASSERT(__data_end == __bss_start, "the start-up code initialises .data and .bss in one walk: they must be adjacent")
ASSERT(__bss_end <= __StackLimit, "SRAM overflow: .data + .bss + the reserved stack do not fit in 1 KB")
ASSERT(__StackTop == 0x20000400, "the initial stack pointer must be the top of SRAM")
