@ SPDX-License-Identifier: MIT
@ The busy loop both emulators run: the firmware's delay loop (subs, nop,
@ taken bhi: 3 instructions, 4 cycles a pass) for PASSES passes, then an exit
@ through semihosting (QEMU); keldra-sim stops it by time before it ends.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .word 0x20000400
    .word reset
    .org 48 * 4

    .text
    .thumb_func
    .global reset
reset:
    ldr r0, =PASSES * 4
1:  subs r0, r0, #4
    nop
    bhi 1b
    movs r0, #0x18              @ SYS_EXIT
    ldr r1, =0x20026            @ ADP_Stopped_ApplicationExit
    bkpt 0xab
2:  b 2b
    .ltorg
