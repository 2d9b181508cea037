@ SPDX-License-Identifier: MIT
@ Delay loops of each form the core skips passes of, called again and again
@ with counts at the edges (none, at most one pass, exactly one step, one that
@ leaves a remainder, one near 2^32). After each, the count register and the
@ flags go to NVIC ICPR (harmless), so the bus shows what the loop left. The
@ first loop is entered by falling into it.
#include "image.inc"

    vectors
    vectors_end

    @ count `value` in `reg` through the loop `fn`, then show what it left
    .macro delay fn, reg, value
    ldr \reg, =\value
    bl \fn
    mrs r7, apsr
    str \reg, [r5]
    str r7, [r5]
    .endm

    .text
    .thumb_func
into_hi4: @ a block that runs into the loop from a 32-bit instruction that is no branch
    mrs r7, apsr
    movs r7, #0
hi4:
    subs r0, #4
    nop
    bhi hi4
    bx lr

    .thumb_func
hi255:
    subs r2, #255
    bhi hi255
    bx lr

    .thumb_func
ne1:
    subs r1, #1
    bne ne1
    bx lr

    .thumb_func
ne4:
    subs r6, #4
    nop
    nop
    bne ne4
    bx lr

    .thumb_func
    .global reset
reset:
    ldr r5, =0xE000E280
    .irp n, 100001, 0, 3, 4, 5, 8, 9
    delay into_hi4, r0, \n
    .endr
    .irp n, 0xFFFFFFFF, 255, 256
    delay hi255, r2, \n
    .endr
    .irp n, 100000, 1, 2
    delay ne1, r1, \n
    .endr
    .irp n, 40000, 4, 8
    delay ne4, r6, \n
    .endr
    sleep_forever
    .ltorg
