@ A delay loop that the timer interrupts again and again: every tick falls due
@ at some instruction boundary inside the loop. The handler clears the zero
@ event and stores a marker (to NVIC ICPR, harmless).
#include "image.inc"

    .equ TIMER, 0x40084000      @ TIMG14
    .equ PWREN, 0x800
    .equ IIDX, 0x1020
    .equ IMASK, 0x1028
    .equ CLKSEL, 0x1008
    .equ CCLKCTL, 0x1108
    .equ CTRCTL, 0x1804
    .equ LOAD, 0x1808

    vectors
    .rept 30
    .word hang
    .endr
    .word tick                  @ IRQ 16: TIMG14
    vectors_end

    .text
    .thumb_func
hang:
    b hang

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
    ldr r4, =TIMER
    ldr r0, =PWREN
    ldr r1, =0x26000001         @ KEY | ENABLE
    str r1, [r4, r0]
    ldr r0, =CLKSEL
    movs r1, #8                 @ bus clock
    str r1, [r4, r0]
    ldr r0, =CCLKCTL
    movs r1, #1
    str r1, [r4, r0]
    ldr r0, =LOAD
    movs r1, #200               @ a zero event every 201 cycles: it walks
                                @ through every boundary of the 4-cycle loop
    str r1, [r4, r0]
    ldr r0, =IMASK
    movs r1, #1
    str r1, [r4, r0]
    ldr r0, =0xE000E100         @ ISER: IRQ 16
    ldr r1, =1 << 16
    str r1, [r0]
    ldr r0, =CTRCTL
    movs r1, #3                 @ enable, periodic, down
    str r1, [r4, r0]
    ldr r0, =100000             @ 25,000 passes of the 4-cycle delay loop
1:  subs r0, #4
    nop
    bhi 1b
    ldr r0, =0xE000E180         @ ICER: nothing left to wake the core
    ldr r1, =1 << 16
    str r1, [r0]
    sleep_forever
    .ltorg
