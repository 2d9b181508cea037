@ SPDX-License-Identifier: MIT
@ The exception model, scenario by scenario. Every handler appends
@ {IPSR, LR, SP, stacked PC} to `log`; the thread stores what it checks.
#include "image.inc"

    .equ ISER, 0xE000E100
    .equ ISPR, 0xE000E200
    .equ IPR0, 0xE000E400
    .equ SCR, 0xE000ED10

    vectors
    .rept 9                     @ NMI .. 10
    .word Default_Handler
    .endr
    .word record_only           @ 11 SVCall
    .rept 4                     @ 12 .. 15
    .word Default_Handler
    .endr
    .word irq0_nests            @ IRQ 0
    .word irq1_pends_lower      @ IRQ 1
    .rept 9                     @ IRQ 2 .. 10
    .word record_only
    .endr
    vectors_end

    .text
    @ Appends {IPSR, LR, SP, stacked PC} to the log; clobbers r0, r2, r3, r12.
    .macro record
    ldr r3, =log_ptr
    ldr r2, [r3]
    mrs r0, ipsr
    str r0, [r2, #0]
    mov r0, lr
    str r0, [r2, #4]
    mov r0, sp
    str r0, [r2, #8]
    ldr r0, [sp, #24]
    str r0, [r2, #12]
    adds r2, #16
    str r2, [r3]
    mov r12, r0
    .endm

    @ Pends the IRQs in `mask` (a register other than r4).
    .macro pend mask
    ldr r4, =ISPR
    str \mask, [r4]
    .endm

    default_handler

    .thumb_func
record_only:
    record
    bx lr

    .thumb_func
irq0_nests:                     @ priority 0x80: pends IRQ 1 (0x40), which pre-empts
    record
    movs r0, #2
    pend r0
    .global irq0_resume
irq0_resume:
    bx lr

    .thumb_func
irq1_pends_lower:               @ pends IRQ 2 (0xC0): tail-chains after IRQ 0
    record
    movs r0, #4
    pend r0
    bx lr

    .thumb_func
    .global reset
reset:
    ldr r0, =log
    ldr r1, =log_ptr
    str r0, [r1]
    ldr r1, =IPR0
    ldr r0, =0xC0C04080         @ IRQ 0..3: 0x80 0x40 0xC0 0xC0
    str r0, [r1]
    ldr r0, =0x00C0C080         @ IRQ 4..7: 0x80 0xC0 0xC0 0x00
    str r0, [r1, #4]
    ldr r0, =0x00808040         @ IRQ 8..10: 0x40 0x80 0x80
    str r0, [r1, #8]
    ldr r1, =ISER
    ldr r0, =0x7FF
    str r0, [r1]

    svc #0                      @ SVCall from Thread mode
    .global after_svc
after_svc:

    @ Nesting, tail-chaining, and the caller-saved registers coming back.
    movs r0, #0x11
    movs r1, #0x22
    movs r2, #0x33
    movs r3, #0x55
    mov r12, r3
    movs r3, #0x44
    movs r5, #1
    pend r5
    .global after_pend_a
after_pend_a:
    movs r5, #0
    cmp r0, #0x11
    bne 1f
    cmp r1, #0x22
    bne 1f
    cmp r2, #0x33
    bne 1f
    cmp r3, #0x44
    bne 1f
    mov r6, r12
    cmp r6, #0x55
    bne 1f
    movs r5, #1
1:  ldr r6, =regs_ok
    str r5, [r6]

    @ A frame from an SP that is 4 mod 8 gets a padding word.
    push {r0}
    movs r5, #8
    pend r5
    .global after_pend_b
after_pend_b:
    mov r5, sp
    ldr r6, =sp_after_b
    str r5, [r6]
    pop {r0}

    @ PRIMASK defers an interrupt until cpsie.
    cpsid i
    movs r5, #16
    pend r5
    bl log_count
    ldr r6, =count_masked
    str r0, [r6]
    cpsie i
    .global after_cpsie_c
after_cpsie_c:
    nop

    @ Priority order, then the lower number on a tie: IRQ 8, 5, 6.
    cpsid i
    ldr r5, =0x160
    pend r5
    cpsie i
    .global after_cpsie_d
after_cpsie_d:
    nop

    @ WFI wakes on a pending interrupt even with PRIMASK set, without taking it.
    cpsid i
    ldr r5, =0x200
    pend r5
    wfi
    bl log_count
    ldr r6, =count_after_wfi
    str r0, [r6]
    cpsie i
    .global after_cpsie_e
after_cpsie_e:
    nop

    @ Sleep-on-exit: after the handler the core sleeps; Thread never resumes.
    ldr r6, =SCR
    movs r5, #2
    str r5, [r6]
    ldr r5, =0x400
    pend r5
    .global after_pend_f
after_pend_f:
    ldr r6, =thread_resumed
    movs r5, #1
    str r5, [r6]
    sleep_forever

    .thumb_func
log_count:                      @ r0 = entries in the log
    ldr r0, =log_ptr
    ldr r0, [r0]
    ldr r1, =log
    subs r0, r0, r1
    lsrs r0, r0, #4
    bx lr
    .ltorg

    .bss
    .balign 4
    .global log, log_ptr, regs_ok, sp_after_b, count_masked, count_after_wfi, thread_resumed
log_ptr: .space 4
regs_ok: .space 4
sp_after_b: .space 4
count_masked: .space 4
count_after_wfi: .space 4
thread_resumed: .space 4
log: .space 16 * 12
