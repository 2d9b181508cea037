@ SPDX-License-Identifier: MIT
@ One access the board model refuses, at `bad_here`, after GPIOA, TIMG14 and
@ UART0 are powered (with UNPOWERED, UART0's power off again): a store of VALUE
@ to ADDR, or with READ a load from it.
#include "image.inc"

    vectors
    .rept 46
    .word Default_Handler
    .endr
    vectors_end

    .text
    default_handler

    .thumb_func
    .global reset
reset:
    ldr r1, =0x26000001         @ PWREN: key and ENABLE
    ldr r0, =0x400A0800         @ GPIOA
    str r1, [r0]
    ldr r0, =0x40084800         @ TIMG14
    str r1, [r0]
    ldr r0, =0x40108800         @ UART0
    str r1, [r0]
#ifdef UNPOWERED
    ldr r1, =0x26000000         @ PWREN: key, ENABLE clear
    str r1, [r0]
#endif
    ldr r2, =ADDR
    ldr r3, =VALUE
    .global bad_here
bad_here:
#ifdef READ
    ldr r3, [r2]
#else
    str r3, [r2]
#endif
    survive
