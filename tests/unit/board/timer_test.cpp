// SPDX-License-Identifier: MIT
#include "board_setup.hpp"

#include <gtest/gtest.h>

namespace keldra::board::test {
namespace {

namespace t = m::timer;
namespace ci = m::cpu_int;

struct ClockCase {
    uint32_t freq, mdiv, ratio, pcnt, load;
    uint32_t cycle_length; // reference cycles per CPU cycle
    Cycle period;
};

class BoardTimerPeriod : public ::testing::TestWithParam<ClockCase> {};

// The zero events come where the clock tree, divider, prescaler and load put them.
TEST_P(BoardTimerPeriod, ZeroEventsFollowTheClockSettings) {
    const ClockCase& c = GetParam();
    Board b;
    set_clock(b, c.freq, c.mdiv);
    EXPECT_EQ(b.cpu_cycle_length(), c.cycle_length);
    b.advance_to(1000);
    start_timer(b, {.ratio = c.ratio, .pcnt = c.pcnt, .load = c.load});
    ASSERT_TRUE(b.timer().counting());
    EXPECT_EQ(b.timer().period(), c.period);

    // The first zero comes LOAD counts after the start, then one every LOAD+1 counts.
    const Cycle count = c.period / (Cycle{c.load} + 1);
    const Cycle first = 1000 + Cycle{c.load} * count;
    EXPECT_EQ(b.next_event(), first);
    b.advance_to(first - 1);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
    b.advance_to(first);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO);
    timer_reg(b, ci::ICLR, t::INT_ZERO);
    b.advance_to(first + c.period - 1);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
    b.advance_to(first + c.period);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO);
    EXPECT_EQ(b.timer().next_zero(), first + 2 * c.period);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, BoardTimerPeriod,
    ::testing::Values(
        // The firmware's tick: 24 MHz / 4 = 6 MHz, 60000 counts = 10 ms.
        ClockCase{m::sysctl::SYSOSCCFG_FREQ_BASE, 0, 0, 3, 59999, 1, 240000},
        ClockCase{m::sysctl::SYSOSCCFG_FREQ_BASE, 1, 0, 3, 59999, 2, 480000},
        ClockCase{m::sysctl::SYSOSCCFG_FREQ_4M, 0, 0, 0, 999, 6, 6000},
        ClockCase{m::sysctl::SYSOSCCFG_FREQ_BASE, 0, 7, 255, 9, 1, 10 * 8 * 256},
        ClockCase{m::sysctl::SYSOSCCFG_FREQ_4M, 2, 1, 1, 4, 18, 5 * 18 * 2 * 2}),
    [](const auto& info) {
        const ClockCase& c = info.param;
        return std::string(c.freq == m::sysctl::SYSOSCCFG_FREQ_4M ? "osc4MHz" : "osc24MHz") +
               "_mdiv" + std::to_string(c.mdiv) + "_ratio" + std::to_string(c.ratio) + "_pcnt" +
               std::to_string(c.pcnt) + "_load" + std::to_string(c.load);
    });

struct MissingCondition {
    const char* what;
    TimerSetup setup;
};

class BoardTimerGate : public ::testing::TestWithParam<MissingCondition> {};

TEST_P(BoardTimerGate, CounterStandsStillWithoutEveryCondition) {
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {}; // recorded: the unpowered block refuses
    start_timer(b, GetParam().setup);
    EXPECT_EQ(b.bus().unmodelled().empty(), GetParam().setup.power);
    EXPECT_FALSE(b.timer().counting()) << GetParam().what;
    EXPECT_EQ(b.timer().next_zero(), NEVER);
    EXPECT_EQ(b.timer().period(), 0u);
    EXPECT_EQ(b.next_event(), NEVER);
    b.advance_to(10'000'000);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, BoardTimerGate,
    ::testing::Values(MissingCondition{"unpowered", {.power = false}},
                      MissingCondition{"not enabled", {.ctrctl = 1u << t::CTRCTL_REPEAT_SHIFT}},
                      MissingCondition{"clock gated", {.cclkctl = 0}},
                      MissingCondition{"no clock selected", {.clksel = 0}},
                      MissingCondition{"low-frequency clock (unmodelled)",
                                       {.clksel = t::CLKSEL_LFCLK}},
                      MissingCondition{"up-count mode (unmodelled)",
                                       {.ctrctl = 2u << t::CTRCTL_CM_SHIFT |
                                                  1u << t::CTRCTL_REPEAT_SHIFT | t::CTRCTL_EN}}),
    [](const auto& info) { return case_name(info.param.what); });

TEST(BoardTimer, CounterReadsDownFromLoadAndReloads) {
    Board b;
    start_timer(b, {.pcnt = 3, .load = 9}); // one count every 4 cycles
    EXPECT_EQ(timer_read(b, t::CTR), 9u);
    b.advance_to(4 * 3 + 3);
    EXPECT_EQ(timer_read(b, t::CTR), 6u);
    b.advance_to(4 * 9);
    EXPECT_EQ(timer_read(b, t::CTR), 0u);
    b.advance_to(4 * 10);
    EXPECT_EQ(timer_read(b, t::CTR), 9u) << "the count after zero reloads LOAD";
    b.advance_to(4 * 19);
    EXPECT_EQ(timer_read(b, t::CTR), 0u);
}

// In compare mode the down count reaching CC0 raises CCD0, once a period, also
// when CC0 is moved while the timer runs.
TEST(BoardTimer, CompareEventWhereTheCountReachesCC0) {
    Board b;
    start_timer(b, {.pcnt = 0, .load = 99, .ccctl0 = 0, .cc0 = 40});
    // From 99 at cycle 0: 40 after 59 counts, zero after 99, 40 again 100 later.
    EXPECT_EQ(b.next_event(), 59u);
    b.advance_to(58);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
    b.advance_to(59);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_CCD0);
    EXPECT_EQ(timer_read(b, t::CTR), 40u);
    timer_reg(b, ci::ICLR, t::INT_CCD0);
    b.advance_to(99);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO);
    timer_reg(b, ci::ICLR, t::INT_ZERO);
    b.advance_to(158);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
    b.advance_to(159);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_CCD0);
    timer_reg(b, ci::ICLR, t::INT_CCD0);
    // Moved below the count: this period; above it: the next one.
    b.advance_to(169); // count 30
    timer_reg(b, t::CC_01_0, 10);
    EXPECT_EQ(b.next_event(), 189u);
    timer_reg(b, t::CC_01_0, 50);
    EXPECT_EQ(b.next_event(), 199u) << "the zero comes first";
    b.advance_to(249);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO | t::INT_CCD0);
    // CC0 at 0 meets the zero event: both at once.
    timer_reg(b, ci::ICLR, t::INT_ZERO | t::INT_CCD0);
    timer_reg(b, t::CC_01_0, 0);
    b.advance_to(299);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO | t::INT_CCD0);
    // Capture mode: no compare event.
    timer_reg(b, ci::ICLR, t::INT_ZERO | t::INT_CCD0);
    timer_reg(b, t::CCCTL_01_0, t::CCCTL_COC);
    b.advance_to(399);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO);
}

TEST(BoardTimer, OneShotStopsAtZero) {
    Board b;
    start_timer(b, {.pcnt = 0, .load = 100, .ctrctl = t::CTRCTL_EN});
    b.advance_to(100);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_ZERO);
    EXPECT_FALSE(b.timer().counting());
    EXPECT_EQ(timer_read(b, t::CTRCTL) & t::CTRCTL_EN, 0u);
    EXPECT_EQ(b.timer().next_zero(), NEVER);
    b.advance_to(1000);
    EXPECT_EQ(timer_read(b, t::CTR), 0u);
}

// A new LOAD takes effect at the next reload, without moving the zero on its way;
// a new count clock takes effect from the moment it is written.
TEST(BoardTimer, ChangesWhileCountingApplyFromThenOn) {
    Board b;
    start_timer(b, {.pcnt = 3, .load = 99}); // a count every 4 cycles
    b.advance_to(200);
    timer_reg(b, t::LOAD, 49);
    EXPECT_EQ(b.timer().next_zero(), 99u * 4);
    b.advance_to(99 * 4);
    EXPECT_EQ(b.timer().next_zero(), 99u * 4 + 50 * 4);

    b.advance_to(402); // reloaded 49 at 400, halfway to the next count
    ASSERT_EQ(timer_read(b, t::CTR), 49u);
    set_clock(b, m::sysctl::SYSOSCCFG_FREQ_BASE, 1); // counts now take 8 cycles
    EXPECT_EQ(b.timer().period(), 50u * 8);
    EXPECT_EQ(b.timer().next_zero(), 402u + 49 * 8);
    EXPECT_EQ(timer_read(b, t::CTR), 49u);
}

// Erratum TIMER_ERR_06: writing 0 to CCLKCTL.CLKEN does not stop the timer; a
// reset of the block does.
TEST(BoardTimer, ClearingTheClockEnableLeavesTheCounterRunning) {
    Board b;
    start_timer(b, {.pcnt = 3, .load = 99});
    timer_reg(b, t::CCLKCTL, 0);
    EXPECT_TRUE(b.timer().counting());
    b.advance_to(4 * 50);
    EXPECT_EQ(timer_read(b, t::CTR), 49u);
    EXPECT_EQ(b.timer().next_zero(), 4u * 99);
    b.bus().write(t::TIMG14_BASE + m::gprcm::RSTCTL,
                  m::gprcm::RSTCTL_KEY | m::gprcm::RSTCTL_RESETASSERT);
    EXPECT_FALSE(b.timer().counting());
}

TEST(BoardTimer, InterruptIndexReadClearsLowestPendingAndDropsTheLine) {
    Board b;
    start_timer(b, {.power = true});
    const unsigned irq = m::irq::TIMG14_INT;
    timer_reg(b, ci::ISET, t::INT_LOAD | t::INT_ZERO);
    EXPECT_FALSE(b.nvic().line(irq)) << "masked events raise no line";
    EXPECT_EQ(timer_read(b, ci::MIS), 0u);
    EXPECT_EQ(timer_read(b, ci::IIDX), 0u);

    timer_reg(b, ci::IMASK, t::INT_LOAD | t::INT_ZERO);
    EXPECT_TRUE(b.nvic().line(irq));
    EXPECT_EQ(timer_read(b, ci::IIDX), 1u);
    EXPECT_EQ(timer_read(b, ci::RIS), t::INT_LOAD);
    EXPECT_TRUE(b.nvic().line(irq));
    EXPECT_EQ(timer_read(b, ci::IIDX), 2u);
    EXPECT_FALSE(b.nvic().line(irq));
    EXPECT_EQ(timer_read(b, ci::IIDX), 0u);

    b.timer_raise(t::INT_ZERO);
    EXPECT_TRUE(b.nvic().line(irq));
    timer_reg(b, ci::ICLR, t::INT_ZERO);
    EXPECT_FALSE(b.nvic().line(irq));
}

} // namespace
} // namespace keldra::board::test
