/* SPDX-License-Identifier: MIT */
/* The firmware image for the MSPM0C1104. The memory map (FLASH, SRAM and
   VECTOR_TABLE_SIZE) comes from the chip layer. */
INCLUDE mspm0c1104_memory.ld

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
        /* Blocks of whole words first, then the rest by decreasing alignment, so
           that byte-sized state packs at the end with no padding between. */
        *(.bss.words.*)
        *(SORT_BY_ALIGNMENT(.bss) SORT_BY_ALIGNMENT(.bss.*) COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    __StackTop = ORIGIN(SRAM) + LENGTH(SRAM);
    __StackLimit = __StackTop - STACK_SIZE;
    .stack __StackLimit (NOLOAD) :
    {
        . += STACK_SIZE;
    } > SRAM

    /* The memory map as symbols, for the memory report. */
    __flash_size = LENGTH(FLASH);
    __sram_size = LENGTH(SRAM);

    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*)
    }
}

ASSERT(ADDR(.intvecs) == ORIGIN(FLASH), "the interrupt vector table must be at the start of flash")
ASSERT(SIZEOF(.intvecs) == VECTOR_TABLE_SIZE, "the interrupt vector table must have one word per vector")
ASSERT(SIZEOF(.init_array) == 0, "static constructors found: firmware state must be constant-initialised")
ASSERT(__data_end == __bss_start, "the start-up code initialises .data and .bss in one walk: they must be adjacent")
ASSERT(__bss_end <= __StackLimit, "SRAM overflow: .data + .bss + the reserved stack do not fit in SRAM")
