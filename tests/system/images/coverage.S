@ SPDX-License-Identifier: MIT
@ Coverage: a loop of five passes, a branch taken once, a function never
@ called. Each instruction's comment says how often a run to the WFI executes
@ it ("runs N") and how often a conditional branch goes each way; the test
@ holds the tracefile to them.
#include "image.inc"
    vectors
    vectors_end

    .text
    .thumb_func
    .type counted, %function
counted:
    adds r2, #1                 @ runs 5
    bx lr                       @ runs 5
    .size counted, . - counted

    .thumb_func
    .type never, %function
never:
    cmp r3, #0                  @ runs 0
    beq 1f                      @ runs 0, taken -, not taken -
    movs r3, #1                 @ runs 0
1:  bx lr                       @ runs 0
    .size never, . - never

    .thumb_func
    .global reset
    .type reset, %function
reset:
    movs r0, #5                 @ runs 1
loop:
    bl counted                  @ runs 5
    cmp r0, #3                  @ runs 5
    beq once                    @ runs 5, taken 1, not taken 4
next:
    subs r0, #1                 @ runs 5
    bne loop                    @ runs 5, taken 4, not taken 1
done:
    wfi                         @ runs 1
    b done                      @ runs 0
once:
    adds r1, #1                 @ runs 1
    b next                      @ runs 1
    .size reset, . - reset
