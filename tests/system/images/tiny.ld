/* SPDX-License-Identifier: MIT */
/* Small test images: vector table and code in flash, data at the bottom of
   SRAM, stack at its top. */
INCLUDE mspm0c1104_memory.ld
ENTRY(reset)
SECTIONS
{
    .vectors 0 : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
    .bss (NOLOAD) : { *(.bss .bss.*) } > SRAM
}
