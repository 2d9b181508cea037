/* Small test images: vector table and code in flash, data at the bottom of
   SRAM, stack at its top. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 16K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 1K
}
ENTRY(reset)
SECTIONS
{
    .vectors 0 : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
    .bss (NOLOAD) : { *(.bss .bss.*) } > SRAM
}
