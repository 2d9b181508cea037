@ SPDX-License-Identifier: MIT
@ WFE in a loop that counts each WFE that completes: CASE selects what sets
@ the event register or wakes the core (SEV, SCR.SEVONPEND, the timer's tick).
#include "image.inc"

    .equ CASE_PLAIN, 1
    .equ CASE_SEV, 2
    .equ CASE_SEVONPEND, 3
    .equ CASE_TICK, 4
    .equ CASE_TICK_MASKED, 5
    .equ CASE_TICK_MASKED_SEVONPEND, 6

    .include "tick.inc"
    .equ SCR, 0xE000ED10
    .equ SEVONPEND, 0x10

    tick_vectors

    .thumb_func
tick:
    ldr r0, =TIMER + IIDX       @ reading IIDX clears the zero event
    ldr r0, [r0]
    bx lr

    .thumb_func
    .global reset
reset:
.if CASE == CASE_SEVONPEND || CASE == CASE_TICK_MASKED_SEVONPEND
    ldr r0, =SCR
    movs r1, #SEVONPEND
    str r1, [r0]
.endif
.if CASE == CASE_SEVONPEND
    ldr r0, =0xE000E200         @ ISPR: IRQ 0 pending, never enabled
    movs r1, #1
    str r1, [r0]
.endif
.if CASE == CASE_TICK_MASKED || CASE == CASE_TICK_MASKED_SEVONPEND
    cpsid i
.endif
.if CASE >= CASE_TICK
    start_tick 2399             @ a tick every 100 us
.endif
.if CASE == CASE_SEV
    sev
.endif
    ldr r2, =completed
    movs r3, #0
1:  wfe
    adds r3, #1
    str r3, [r2]
    b 1b
    .ltorg

    .bss
    .balign 4
    .global completed
completed: .space 4
