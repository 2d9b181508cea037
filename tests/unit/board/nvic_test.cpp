// SPDX-License-Identifier: MIT
#include "board_setup.hpp"

#include <gtest/gtest.h>

namespace keldra::board::test {
namespace {

namespace nv = m::nvic;
namespace sc = m::scb;

uint32_t ipr(unsigned irq) { return nv::IPR0 + 4 * (irq / 4); }

TEST(BoardNvic, PriorityBytesKeepTheirTopTwoBits) {
    Board b;
    b.bus().write(ipr(12), 0xFFFFFFFF);
    EXPECT_EQ(b.bus().read(ipr(12)), 0xC0C0C0C0u);
    EXPECT_EQ(b.nvic().priority(15), 0xC0);
    b.bus().write(ipr(16), 0x3F7F40BFu);
    EXPECT_EQ(b.bus().read(ipr(16)), 0x00404080u);
    EXPECT_EQ(b.nvic().priority(16), 0x80);
    EXPECT_EQ(b.nvic().priority(17), 0x40);
    EXPECT_EQ(b.nvic().priority(19), 0x00);
}

TEST(BoardNvic, BestPendingByPriorityThenNumber) {
    Nvic n;
    n.write(nv::IPR0 + 12, 0x40000000); // IRQ 15 at level 1
    n.write(nv::IPR0 + 16, 0x00004040); // IRQ 16 and 17 at level 1
    n.write(nv::ISPR, 1u << 15 | 1u << 16 | 1u << 17 | 1u << 3);
    EXPECT_EQ(n.best_pending(), -1) << "none enabled";
    n.write(nv::ISER, 1u << 15 | 1u << 16 | 1u << 17);
    EXPECT_EQ(n.best_pending(), 15) << "a tie goes to the lower number";
    n.write(nv::IPR0 + 16, 0x00000040);
    EXPECT_EQ(n.best_pending(), 17) << "level 0 beats level 1";
    n.write(nv::ICER, 1u << 17);
    EXPECT_EQ(n.best_pending(), 15);
    EXPECT_EQ(n.read(nv::ISER), 1u << 15 | 1u << 16);
    EXPECT_EQ(n.read(nv::ISPR), 1u << 15 | 1u << 16 | 1u << 17 | 1u << 3);
}

TEST(BoardNvic, LevelLinePendsAgainWhileHigh) {
    Nvic n;
    n.write(nv::ISER, 1u << 16);
    n.set_line(16, true);
    EXPECT_TRUE(n.pending(16));
    n.enter(16);
    EXPECT_FALSE(n.pending(16));
    EXPECT_TRUE(n.active(16));
    EXPECT_EQ(n.active_priority(), 0);
    n.set_line(16, true);
    EXPECT_FALSE(n.pending(16)) << "an active IRQ does not pend on its own line";
    n.leave(16);
    EXPECT_TRUE(n.pending(16)) << "the line was still high at the return";
    EXPECT_EQ(n.active_priority(), 256);

    n.write(nv::ICPR, 1u << 16);
    EXPECT_TRUE(n.pending(16)) << "clearing pending with the line high re-pends";
    n.set_line(16, false);
    EXPECT_TRUE(n.pending(16)) << "pending is latched";
    n.write(nv::ICPR, 1u << 16);
    EXPECT_FALSE(n.pending(16));
    n.enter(16);
    n.leave(16);
    EXPECT_FALSE(n.pending(16));
}

TEST(BoardNvic, PreemptionNeedsStrictlyHigherPriorityAndPrimaskClear) {
    Nvic n;
    n.write(nv::IPR0 + 12, 0x40000000); // IRQ 15: level 1
    n.write(nv::ISER, 1u << 15);
    n.write(nv::ISPR, 1u << 15);
    EXPECT_TRUE(n.would_preempt(256, false));
    EXPECT_FALSE(n.would_preempt(256, true));
    EXPECT_TRUE(n.would_preempt(0x80, false));
    EXPECT_FALSE(n.would_preempt(0x40, false)) << "equal priority waits";
    EXPECT_FALSE(n.would_preempt(0x00, false));
}

TEST(BoardScb, RegistersKeepOnlyTheirImplementedBits) {
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {}; // the reserved bits set below
    EXPECT_EQ(b.bus().read(sc::CPUID), 0x410CC601u);
    b.bus().write(sc::SCR, 0xFFFFFFFF);
    EXPECT_EQ(b.bus().read(sc::SCR), sc::SCR_SLEEPONEXIT | sc::SCR_SLEEPDEEP | sc::SCR_SEVONPEND);
    EXPECT_TRUE(b.scb().sleep_on_exit());
    EXPECT_TRUE(b.scb().sleep_deep());
    b.bus().write(sc::SCR, sc::SCR_SLEEPONEXIT);
    EXPECT_FALSE(b.scb().sleep_deep());

    b.bus().write(sc::SHPR2, 0xFFFFFFFF);
    b.bus().write(sc::SHPR3, 0x7F80FFFF);
    EXPECT_EQ(b.bus().read(sc::SHPR2), 0xC0000000u);
    EXPECT_EQ(b.bus().read(sc::SHPR3), 0x40800000u);
    EXPECT_EQ(b.scb().system_priority(11), 0xC0);
    EXPECT_EQ(b.scb().system_priority(14), 0x80);
    EXPECT_EQ(b.scb().system_priority(15), 0x40);
    EXPECT_TRUE(b.bus().unclaimed().empty());
    ASSERT_EQ(b.bus().unmodelled().size(), 3u) << "SCR, SHPR2 and SHPR3 had reserved bits set";
    EXPECT_EQ(b.bus().unmodelled()[2].why, "sets reserved bits 0x0000ffff");
}

} // namespace
} // namespace keldra::board::test
