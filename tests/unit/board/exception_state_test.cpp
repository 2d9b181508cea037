// SPDX-License-Identifier: MIT
// The exception state both runners use: what pre-empts, the execution priority
// that active exceptions set, PRIMASK against the wake rule, re-pending on return.
#include "board_setup.hpp"
#include "exception_state.hpp"

#include <gtest/gtest.h>

namespace keldra::board::test {
namespace {

namespace nv = m::nvic;
constexpr unsigned UART = m::irq::UART0_INT, TIMER = m::irq::TIMG14_INT;
constexpr unsigned UART_EXC = 16 + UART, TIMER_EXC = 16 + TIMER;

// UART0 at level 1, TIMG14 at level 0, both enabled.
void enable_both(Board& b) {
    b.bus().write(nv::IPR0 + 12, 0x40000000); // IRQ 15: level 1
    b.bus().write(nv::IPR0 + 16, 0x00000000); // IRQ 16: level 0
    b.bus().write(nv::ISER, 1u << UART | 1u << TIMER);
}

TEST(ExceptionState, HigherPriorityPreemptsAndPrimaskHoldsItButNotTheWake) {
    Board b;
    ExceptionState& e = b.exceptions();
    enable_both(b);
    EXPECT_EQ(e.execution_priority(), 256) << "Thread mode";
    EXPECT_FALSE(e.preempting());
    EXPECT_FALSE(e.wakes());

    b.bus().write(nv::ISPR, 1u << UART);
    EXPECT_EQ(e.preempting(), UART_EXC);
    e.set_primask(true);
    EXPECT_FALSE(e.preempting()) << "PRIMASK holds delivery";
    EXPECT_TRUE(e.wakes()) << "but a sleeping core wakes";
    e.set_primask(false);

    e.enter(UART_EXC);
    EXPECT_EQ(e.execution_priority(), 0x40);
    EXPECT_EQ(e.current(), UART_EXC);
    EXPECT_FALSE(b.nvic().pending(UART)) << "entry clears pending";
    b.bus().write(nv::ISPR, 1u << UART);
    EXPECT_FALSE(e.preempting()) << "equal priority waits";
    b.bus().write(nv::ISPR, 1u << TIMER);
    EXPECT_EQ(e.preempting(), TIMER_EXC) << "level 0 nests on level 1";
    e.enter(TIMER_EXC);
    EXPECT_EQ(e.depth(), 2u);
    EXPECT_EQ(e.execution_priority(), 0x00);
    EXPECT_EQ(e.leave(), TIMER_EXC);
    EXPECT_EQ(e.leave(), UART_EXC);
    EXPECT_FALSE(e.handler_mode());
    EXPECT_EQ(e.preempting(), UART_EXC) << "the one pended meanwhile comes next";
}

TEST(ExceptionState, SystemExceptionsSetTheirPriority) {
    Board b;
    ExceptionState& e = b.exceptions();
    enable_both(b);
    b.bus().write(nv::ISPR, 1u << TIMER);
    e.enter(m::exc::HARD_FAULT);
    EXPECT_EQ(e.execution_priority(), -1);
    EXPECT_FALSE(e.preempting()) << "nothing configurable pre-empts HardFault";
    EXPECT_FALSE(e.wakes());
    EXPECT_TRUE(e.faults_lock_up());
    e.leave();
    e.enter(m::exc::NMI);
    EXPECT_EQ(e.execution_priority(), -2);
    EXPECT_TRUE(e.faults_lock_up());
    e.leave();

    // SVCall at level 2 (SHPR2 byte 3): above Thread mode, below an IRQ at level 0.
    b.bus().write(m::scb::SHPR2, 0x80000000u);
    EXPECT_TRUE(e.can_take(m::exc::SVCALL));
    e.set_primask(true);
    EXPECT_FALSE(e.can_take(m::exc::SVCALL)) << "masked";
    e.set_primask(false);
    e.enter(TIMER_EXC);
    EXPECT_FALSE(e.can_take(m::exc::SVCALL));
    EXPECT_FALSE(e.faults_lock_up());
}

// The execution priority follows priority writes made while exceptions are
// active (it is kept between changes), for an IRQ's IPR and a system SHPR.
TEST(ExceptionState, PriorityWritesWhileActiveMoveTheExecutionPriority) {
    Board b;
    ExceptionState& e = b.exceptions();
    enable_both(b);
    b.bus().write(nv::ISPR, 1u << UART);
    e.enter(UART_EXC);
    EXPECT_EQ(e.execution_priority(), 0x40);
    b.bus().write(nv::IPR0 + 12, 0xC0000000); // UART0 down to level 3 while it runs
    EXPECT_EQ(e.execution_priority(), 0xC0);
    b.bus().write(nv::ISPR, 1u << TIMER);
    EXPECT_EQ(e.preempting(), TIMER_EXC);

    e.enter(m::exc::SVCALL);
    EXPECT_EQ(e.execution_priority(), 0x00) << "SVCall at its reset level 0";
    b.bus().write(m::scb::SHPR2, 0x80000000u); // SVCall to level 2
    EXPECT_EQ(e.execution_priority(), 0x80);
    e.leave();
    EXPECT_EQ(e.execution_priority(), 0xC0);
}

TEST(ExceptionState, ReturnRependsWhileTheLineIsHigh) {
    Board b;
    ExceptionState& e = b.exceptions();
    enable_both(b);
    b.nvic().set_line(UART, true);
    e.enter(UART_EXC);
    EXPECT_FALSE(b.nvic().pending(UART));
    e.leave();
    EXPECT_TRUE(b.nvic().pending(UART)) << "the line is still high";
    b.nvic().set_line(UART, false);
    e.enter(UART_EXC);
    e.leave();
    EXPECT_FALSE(b.nvic().pending(UART));
}

// The sleep rule: time skips from event to event until an interrupt would wake
// the core, or stops at the limit.
TEST(ExceptionState, SleepSkipsToTheWakingEventOrTheLimit) {
    Board b;
    start_timer(b, {.pcnt = 0, .load = 99}); // a zero event every 100 cycles, first at 99
    EXPECT_EQ(sleep_until_wake(b, 0, 1000).why, SleepEnd::Limit) << "the timer's line is masked";
    EXPECT_EQ(b.now(), 1000u);

    timer_reg(b, m::cpu_int::ICLR, m::timer::INT_ZERO); // the events slept through
    timer_reg(b, m::cpu_int::IMASK, m::timer::INT_ZERO);
    b.bus().write(nv::ISER, 1u << TIMER);
    const SleepEnd end = sleep_until_wake(b, 1000, 5000);
    EXPECT_EQ(end.why, SleepEnd::Woken);
    EXPECT_EQ(end.at, 1099u);
    EXPECT_EQ(b.now(), 1099u);
}

} // namespace
} // namespace keldra::board::test
