// SPDX-License-Identifier: MIT
// The motor tick timer's one other use: the receiver's deadline for a partial
// frame, on TIMG14's CC0 down-count compare. The receiver arms it and reads the
// count; the tick handler, which owns the timer's interrupt, hands a compare
// event back by pending the receiver's line, whose handler tells the deadline
// from the count. Nothing else touches CC0 or its event.
#pragma once

#include <stdint.h>

#include "platform/device.h"
#include "ti_msp_dl_config.h"

// The compare event, unmasked while part of a frame is held.
inline constexpr uint32_t TICK_DEADLINE_EVENT = DL_TIMER_INTERRUPT_CC0_DN_EVENT;
// The index the tick handler reads for it.
inline constexpr DL_TIMER_IIDX TICK_DEADLINE_IIDX = DL_TIMER_IIDX_CC0_DN;

// The timer's down count now: counts of TIMER_0_COUNT_HZ, below TIMER_0_PERIOD_COUNTS.
inline uint32_t tick_deadline_count(void) { return DL_Timer_getTimerCount(TIMG14); }

// Where the deadline was armed on the down count.
inline uint32_t tick_deadline_armed_at(void) { return DL_Timer_getCaptureCompareValue0(TIMG14); }

// Arms the deadline at `count` on the down count; an event from an earlier one is stale.
inline void tick_deadline_arm(uint32_t count) {
    DL_Timer_setCaptureCompareValue0(TIMG14, count);
    DL_Timer_clearInterruptStatus(TIMG14, TICK_DEADLINE_EVENT);
}

// Lets the compare event in, or keeps it out.
inline void tick_deadline_enable(bool on) {
    keldra::dl::update_field(TIMG14, mspm0::cpu_int::IMASK, TICK_DEADLINE_EVENT, on ? ~0u : 0u);
}

// In the tick handler: the event is the receiver's, whose handler runs next.
inline void tick_deadline_hand_back(void) { __NVIC_SetPendingIRQ(UART_0_INST_INT_IRQN); }
