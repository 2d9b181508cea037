@ SPDX-License-Identifier: MIT
@ One fault per build: CASE selects what goes wrong at `fault_here`.
#include "image.inc"

    .equ CASE_UDF, 1
    .equ CASE_UNMAPPED_READ, 2
    .equ CASE_UNMAPPED_FETCH, 3
    .equ CASE_FLASH_WRITE, 4
    .equ CASE_UNALIGNED, 5
    .equ CASE_BKPT, 6
    .equ CASE_LOCKUP, 7
    .equ CASE_HANDLER_LOOP, 8
    .equ CASE_UNHANDLED_IRQ, 9
    .equ CASE_BAD_VECTOR, 10
    .equ CASE_BAD_SP, 11
    .equ CASE_STACK_OVERFLOW, 12
    .equ CASE_EXC_RETURN_IN_THREAD, 13
    .equ CASE_SVC_UNHANDLED, 14
    .equ CASE_HANDLED_UDF, 15
    .equ CASE_SVC_MASKED, 16
    .equ CASE_EXC_PAGE_READ, 17
    .equ CASE_EXC_PAGE_WRITE, 18

.if CASE == CASE_BAD_SP
    vectors sp=0x30000000
.else
    vectors
.endif
    .word Default_Handler       @ NMI
.if CASE == CASE_LOCKUP || CASE == CASE_HANDLER_LOOP || CASE == CASE_HANDLED_UDF
    .word own_hard_fault
.else
    .word Default_Handler
.endif
    .rept 12                    @ 4 .. 15
    .word Default_Handler
    .endr
.if CASE == CASE_BAD_VECTOR
    .word 0x30000001            @ IRQ 0 outside flash
.else
    .word Default_Handler
.endif
    vectors_end

    .text
    default_handler

    .thumb_func
own_hard_fault:
.if CASE == CASE_LOCKUP
    .global fault_in_handler
fault_in_handler:
    udf #1
.elseif CASE == CASE_HANDLER_LOOP
    .global fault_in_handler
fault_in_handler:
    b fault_in_handler
.else
    ldr r0, [sp, #24]           @ step over the 2-byte UDF and return
    adds r0, #2
    str r0, [sp, #24]
    bx lr
.endif

    .thumb_func
    .global reset
reset:
    ldr r1, =0x30000000
    ldr r2, =0x00000100
    ldr r3, =0x20000001
    ldr r4, =0xE000E100
    movs r5, #1
.if CASE == CASE_STACK_OVERFLOW
    ldr r0, =0x20000010
    mov sp, r0
    str r5, [r4]                @ enable IRQ 0
    ldr r4, =0xE000E200
.endif
.if CASE == CASE_UNHANDLED_IRQ
    str r5, [r4]
    ldr r4, =0xE000E200
.endif
.if CASE == CASE_EXC_RETURN_IN_THREAD
    ldr r0, =0xFFFFFFF9
.endif
.if CASE == CASE_EXC_PAGE_READ || CASE == CASE_EXC_PAGE_WRITE
    ldr r1, =0xFFFFFFF0         @ where EXC_RETURN values are fetched from
.endif
.if CASE == CASE_SVC_MASKED
    cpsid i
.endif
.if CASE == CASE_UNMAPPED_FETCH
    adds r1, #1
.endif
    .global fault_here
fault_here:
.if CASE == CASE_UDF || CASE == CASE_LOCKUP || CASE == CASE_HANDLER_LOOP || CASE == CASE_HANDLED_UDF
    udf #0
.elseif CASE == CASE_UNMAPPED_READ || CASE == CASE_EXC_PAGE_READ
    ldr r0, [r1]
.elseif CASE == CASE_EXC_PAGE_WRITE
    str r0, [r1]
.elseif CASE == CASE_UNMAPPED_FETCH
    bx r1
.elseif CASE == CASE_FLASH_WRITE
    str r0, [r2]
.elseif CASE == CASE_UNALIGNED
    ldr r0, [r3]
.elseif CASE == CASE_BKPT
    bkpt #0
.elseif CASE == CASE_UNHANDLED_IRQ || CASE == CASE_STACK_OVERFLOW
    str r5, [r4]                @ pend IRQ 0
.elseif CASE == CASE_EXC_RETURN_IN_THREAD
    bx r0
.elseif CASE == CASE_SVC_UNHANDLED || CASE == CASE_SVC_MASKED
    svc #1
.endif
    .global after_fault
after_fault:
    survive
