// SPDX-License-Identifier: MIT
#include "board_setup.hpp"
#include "native_runner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldra::board::test {
using native::NativeRunner;
using native::StopRun;
namespace {

namespace ci = m::cpu_int;
namespace nv = m::nvic;
constexpr unsigned UART = m::irq::UART0_INT, TIMER = m::irq::TIMG14_INT;

// The handlers reach the running fixture through this.
struct Rig;
Rig* rig = nullptr;

struct Rig {
    Board board;
    keldra::host::IrqHandler vectors[32] = {};
    NativeRunner core{board, vectors};
    std::string log;
    std::vector<Cycle> timer_times;
    std::function<void()> uart_body, timer_body;

    Rig() { rig = this; }
    ~Rig() { rig = nullptr; }

    void enable(unsigned irq, uint8_t priority) {
        const uint32_t ipr = nv::IPR0 + 4 * (irq / 4), shift = 8 * (irq % 4);
        const uint32_t others = core.read32(ipr) & ~(0xFFu << shift);
        core.write32(ipr, others | uint32_t{priority} << shift);
        core.write32(nv::ISER, 1u << irq);
    }
    void pend(unsigned irq) { core.write32(nv::ISPR, 1u << irq); }

    // A periodic zero interrupt every 1000 cycles, first at 999; the handler
    // acknowledges it.
    void start_ticks() {
        vectors[TIMER] = [] {
            rig->timer_times.push_back(rig->board.now());
            rig->core.read32(m::timer::TIMG14_BASE + ci::IIDX);
            if (rig->timer_body) rig->timer_body();
        };
        start_timer(board, {.pcnt = 0, .load = 999});
        timer_reg(board, ci::IMASK, m::timer::INT_ZERO);
        enable(TIMER, 0);
    }
};

TEST(NativeRunner, HigherPriorityNestsEqualOrLowerWaits) {
    Rig r;
    r.vectors[UART] = [] {
        rig->log += "U(";
        if (rig->uart_body) rig->uart_body();
        rig->log += ")";
    };
    r.vectors[TIMER] = [] {
        rig->log += "T(";
        if (rig->timer_body) rig->timer_body();
        rig->log += ")";
    };
    r.enable(UART, 0x40);
    r.enable(TIMER, 0x00);

    // The timer pended inside the UART handler pre-empts it at the next access.
    r.uart_body = [] {
        rig->pend(TIMER);
        rig->log += "-";
    };
    r.pend(UART);
    EXPECT_EQ(r.log, "U(T()-)");
    EXPECT_EQ(r.core.max_depth(), 2u);
    EXPECT_EQ(r.core.depth(), 0u);

    // The UART pended inside the timer handler runs after it returns.
    r.log.clear();
    r.uart_body = nullptr;
    r.timer_body = [] {
        rig->pend(UART);
        rig->log += "-";
    };
    r.pend(TIMER);
    EXPECT_EQ(r.log, "T(-)U()");
    EXPECT_EQ(r.core.handler_runs(UART), 2u);
    EXPECT_EQ(r.core.handler_runs(TIMER), 2u);
    EXPECT_EQ(r.board.nvic().active_mask(), 0u);
}

TEST(NativeRunner, PrimaskHoldsDeliveryUntilCleared) {
    Rig r;
    r.vectors[UART] = [] { rig->log += "U"; };
    r.enable(UART, 0x40);
    r.core.set_primask(1);
    r.pend(UART);
    r.core.read32(nv::ISER);
    EXPECT_EQ(r.log, "");
    r.core.set_primask(0);
    EXPECT_EQ(r.log, "U");
}

TEST(NativeRunner, TimePassesOnlyInDelaysAndWaits) {
    Rig r;
    r.start_ticks();
    EXPECT_EQ(r.board.now(), 0u);
    r.core.delay_cycles(2500);
    EXPECT_EQ(r.board.now(), 2500u);
    EXPECT_EQ(r.timer_times, (std::vector<Cycle>{999, 1999}));

    r.core.wait_for_interrupt();
    EXPECT_EQ(r.board.now(), 2999u);
    EXPECT_FALSE(r.core.asleep());
    EXPECT_EQ(r.timer_times.size(), 3u);

    // With PRIMASK set, the interrupt wakes the core but is taken only on unmasking.
    r.core.set_primask(1);
    r.core.wait_for_interrupt();
    EXPECT_EQ(r.board.now(), 3999u);
    EXPECT_EQ(r.timer_times.size(), 3u);
    r.core.set_primask(0);
    EXPECT_EQ(r.timer_times, (std::vector<Cycle>{999, 1999, 2999, 3999}));
}

TEST(NativeRunner, DelayCountsCpuCycles) {
    Rig r;
    set_clock(r.board, m::sysctl::SYSOSCCFG_FREQ_BASE, 2); // 8 MHz
    r.core.delay_cycles(100);
    EXPECT_EQ(r.board.now(), 300u);
}

TEST(NativeRunner, StopTimeEndsWaitsAndDelays) {
    Rig r;
    r.start_ticks();
    r.core.set_stop_at(1500);
    EXPECT_THROW(r.core.delay_cycles(2000), StopRun);
    EXPECT_EQ(r.board.now(), 1500u);
    EXPECT_EQ(r.timer_times.size(), 1u);

    r.core.set_stop_at(2500);
    r.core.wait_for_interrupt(); // the zero at 1999 comes first
    EXPECT_EQ(r.board.now(), 1999u);
    EXPECT_EQ(r.timer_times.size(), 2u);
    EXPECT_THROW(r.core.wait_for_interrupt(), StopRun); // the next is past the stop
    EXPECT_EQ(r.board.now(), 2500u);
    EXPECT_TRUE(r.core.asleep()) << "stopped while asleep";

    r.core.set_stop_at(4000);
    EXPECT_NO_THROW(r.core.run_until(4000));
    EXPECT_EQ(r.board.now(), 4000u);
    EXPECT_THROW(r.core.run_until(4001), StopRun);
    EXPECT_EQ(r.board.now(), 4000u);
}

// With sleep-on-exit the core never returns to thread code after a handler: it
// sleeps, serving every interrupt, until the run stops.
TEST(NativeRunner, SleepOnExitNeverReturnsToThreadCode) {
    Rig r;
    r.start_ticks();
    r.core.write32(m::scb::SCR, m::scb::SCR_SLEEPONEXIT);
    r.core.set_stop_at(5500);
    bool resumed = false;
    EXPECT_THROW(
        {
            r.core.wait_for_interrupt();
            resumed = true;
        },
        StopRun);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(r.timer_times, (std::vector<Cycle>{999, 1999, 2999, 3999, 4999}));

    // A test's time step ends normally even while the core sleeps on exit.
    r.core.set_stop_at(NEVER);
    EXPECT_NO_THROW(r.core.run_until(8000));
    EXPECT_EQ(r.board.now(), 8000u);
    EXPECT_EQ(r.timer_times.size(), 8u);

    // A handler that clears the bit lets thread code resume after it.
    r.timer_body = [] { rig->core.write32(m::scb::SCR, 0); };
    r.core.wait_for_interrupt();
    EXPECT_EQ(r.board.now(), 8999u);
    EXPECT_FALSE(r.board.scb().sleep_on_exit());
}

// They fail the run: the firmware's code is left with the board's message.
TEST(NativeRunner, UnclaimedAccessesAreRecorded) {
    Rig r;
    EXPECT_THROW(r.core.read32(m::PERIPH_BASE), board::UnmodelledAccess);
    EXPECT_THROW(r.core.write32(m::SRAM_BASE, 1), board::UnmodelledAccess);
    try {
        r.core.write32(m::uart::UART0_BASE + 0x1FF0, 1);
        ADD_FAILURE() << "an unknown offset inside UART0 was accepted";
    } catch (const board::UnmodelledAccess& e) {
        EXPECT_STREQ(e.what(), "write of 0x00000001 to UART0+0x1ff0 (0x40109ff0): no register "
                               "at this offset");
    }
    ASSERT_EQ(r.board.bus().unclaimed().size(), 2u);
    EXPECT_EQ(r.board.bus().unclaimed()[0].addr, m::PERIPH_BASE);
    EXPECT_EQ(r.board.bus().unclaimed()[1].addr, m::SRAM_BASE);
}

TEST(NativeRunnerDeath, SleepingWithNothingScheduledAborts) {
    EXPECT_DEATH(
        {
            Rig r;
            r.core.wait_for_interrupt();
        },
        "asleep for ever with nothing scheduled");
}

TEST(NativeRunnerDeath, InterruptWithoutVectorAborts) {
    EXPECT_DEATH(
        {
            Rig r;
            r.enable(UART, 0);
            r.pend(UART);
        },
        "no vector");
}

} // namespace
} // namespace keldra::board::test
