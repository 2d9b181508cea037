// SPDX-License-Identifier: MIT
#include "motor_control.h"
#include "tick_deadline.h"

#include "platform/device.h"
#include "ti_msp_dl_config.h"

namespace {
constexpr uint32_t DRIVE_TICKS = 30;
constexpr uint32_t HOLD_TICKS = 500;
} // namespace

// Zero-filled by the start-up code; never initialised here. Private to the module;
// their symbols keep the plain names, which the image's tests look up.
static uint32_t motorTimer __asm__("motorTimer");     // ticks left in the drive or hold
static MotorState_t motorState __asm__("motorState"); // what the sequencer is doing
static bool pendingClose __asm__("pendingClose");     // an open-then-close is under way

static_assert(sizeof(MotorState_t) == 1);

// Begins a drive. Releases the opposite direction first, then raises enable
// with the wanted direction in one write, so the direction lines are never
// high together and enable stays high through a reversal. Callers make this
// indivisible.
[[gnu::always_inline]] static inline void Motor_Start(bool direction, uint32_t duration_10ms) {
    // The count is stored first: the variables then lie in the order the module
    // first touches them, the word before the bytes, with no padding between.
    motorTimer = duration_10ms;
    if (direction) {
        DL_GPIO_clearPins(GPIOA, MOTOR_PIN_CLOSE);
        DL_GPIO_setPins(GPIOA, MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN);
        motorState = MOTOR_OPENING;
    } else {
        DL_GPIO_clearPins(GPIOA, MOTOR_PIN_OPEN);
        DL_GPIO_setPins(GPIOA, MOTOR_PIN_ENABLE | MOTOR_PIN_CLOSE);
        motorState = MOTOR_CLOSING;
    }
}

void Motor_init(void) {
    __NVIC_EnableIRQ(TIMG14_INT_IRQn);
    DL_GPIO_enableOutput(GPIOA, MOTOR_PINS_ALL);
    if (!DL_Timer_isRunning(TIMG14)) {
        DL_Timer_startCounter(TIMG14);
    }
}

void Motor_Open(void) {
    keldra::InterruptLock lock;
    Motor_Start(true, DRIVE_TICKS);
}

// Called from main and from the receive callback, inside the UART handler; the
// tick handler starts its closing drive at the end of a hold with Motor_Start.
void Motor_Close(void) {
    keldra::InterruptLock lock;
    Motor_Start(false, DRIVE_TICKS);
}

// The pending close goes in with the opening drive, inside the same update (set
// last: the update is indivisible, and the other order costs four cycles).
void Motor_OpenThenClose(void) {
    keldra::InterruptLock lock;
    Motor_Start(true, DRIVE_TICKS);
    pendingClose = true;
}

// Nothing that touches the motor state pre-empts the tick, so no lock here; for
// the same reason the closing drive at the end of a hold is Motor_Close's drive
// without its lock. The count is looked at first: most ticks only count down.
void TIMG14_IRQHandler(void) {
    const DL_TIMER_IIDX pending = DL_Timer_getPendingInterrupt(TIMG14);
    if (pending != DL_TIMER_IIDX_ZERO) {
        // The receiver's deadline on this timer is the receiver's to act on: its
        // handler runs next and tells the deadline from the timer's count.
        if (pending == TICK_DEADLINE_IIDX) {
            tick_deadline_hand_back();
        }
        return;
    }
    // At rest (count 0, idle), the most common tick, nothing more happens.
    const uint32_t count = motorTimer;
    const MotorState_t state = motorState;
    if ((count | state) == 0) {
        return;
    }
    // Counting down; at rest a count of 1 just runs out.
    if (count > 1 || state == MOTOR_IDLE) {
        motorTimer = count - 1;
        return;
    }
    // Expired (a count that was 0 already included). The end of a hold starts
    // the closing drive; the end of either drive releases every line and leaves
    // the hold that a pending close asks for, or rest. (No other value reaches
    // here: the state is this module's alone.)
    if (state == MOTOR_WAITING) {
        Motor_Start(false, DRIVE_TICKS);
        return;
    }
    DL_GPIO_clearPins(GPIOA, MOTOR_PINS_ALL);
    if (state == MOTOR_OPENING && pendingClose) {
        motorState = MOTOR_WAITING;
        motorTimer = HOLD_TICKS;
        return;
    }
    motorState = MOTOR_IDLE;
    pendingClose = false;
    motorTimer = 0;
}
