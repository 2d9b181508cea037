@ SPDX-License-Identifier: MIT
@ Instruction timing: a marker store (to NVIC ICPR, harmless) between short
@ snippets; the test compares the cycles between consecutive markers.
#include "image.inc"

    vectors
    .rept 14
    .word hang
    .endr
    .word irq0                  @ IRQ 0: exception entry and return timing
    vectors_end

    .text
    .macro mark
    str r7, [r6]
    .endm

    .thumb_func
hang:
    b hang

    .thumb_func
leaf:
    bx lr

    .thumb_func
saver:
    push {r4, lr}
    pop {r4, pc}

    .thumb_func
irq0:
    mark                        @ first handler instruction
    bx lr

    .thumb_func
    .global reset
reset:
    ldr r6, =0xE000E280         @ ICPR
    movs r7, #0
    ldr r5, =scratch
    mark
    adds r0, #1                 @ ALU x4
    adds r0, #1
    adds r0, #1
    adds r0, #1
    mark
    ldr r1, [r5]                @ load + store
    str r1, [r5]
    mark
    b 1f                        @ unconditional branch
1:  mark
    cmp r0, r0
    beq 2f                      @ conditional, taken
    nop
    nop
2:  mark
    cmp r0, r0
    bne 3f                      @ conditional, not taken
    nop
    nop
3:  mark
    bl leaf                     @ BL + BX
    mark
    bl saver                    @ BL + PUSH{r4,lr} + POP{r4,pc}
    mark
    mrs r0, primask             @ MRS + MSR
    msr primask, r0
    mark
    cpsid i                     @ CPSID + CPSIE
    cpsie i
    mark
    muls r0, r1                 @ the small multiplier
    mark
    ldm r5!, {r0, r1, r2}       @ LDM of three
    mark
    movs r0, #100               @ 100 passes of the 4-cycle delay loop
    lsls r0, r0, #2
4:  subs r0, #4
    nop
    bhi 4b
    mark
    ldr r0, =0xE000E100         @ enable IRQ 0, then pend it
    movs r1, #1
    str r1, [r0]
    ldr r0, =0xE000E200
    str r1, [r0]                @ the pend
    mark                        @ after the handler returned
    ldr r0, =0x400B0104         @ SYSCTL MCLKCFG: MDIV 1, the CPU clock halves
    movs r1, #1
    str r1, [r0]
    mark
    adds r0, #1                 @ ALU x4 at half speed
    adds r0, #1
    adds r0, #1
    adds r0, #1
    mark
    movs r0, #0
    ldr r1, =0xE000E180         @ ICER: nothing left to wake the core
    movs r2, #1
    str r2, [r1]
    sleep_forever
    .ltorg

    .bss
    .balign 4
scratch:
    .space 16
