@ SPDX-License-Identifier: MIT
@ A delay loop that the timer interrupts again and again: every tick falls due
@ at some instruction boundary inside the loop. The handler clears the zero
@ event and stores a marker (to NVIC ICPR, harmless).
#include "image.inc"

    .include "tick.inc"

    tick_vectors

    .thumb_func
tick:
    ldr r0, =TIMER + IIDX       @ reading IIDX clears the zero event
    ldr r0, [r0]
    ldr r0, =0xE000E280         @ marker
    str r0, [r0]
    bx lr

    .thumb_func
    .global reset
reset:
    @ a zero event every 201 cycles: it walks through every boundary of the
    @ 4-cycle loop
    start_tick 200
    ldr r0, =100000             @ 25,000 passes of the 4-cycle delay loop
1:  subs r0, #4
    nop
    bhi 1b
    ldr r0, =0xE000E180         @ ICER: nothing left to wake the core
    ldr r1, =1 << 16
    str r1, [r0]
    sleep_forever
    .ltorg
