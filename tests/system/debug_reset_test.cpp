// SPDX-License-Identifier: MIT
// A debugger's reset is the chip's system reset: from it the image runs as
// from power-up, whatever the peripherals and the core were doing.
#include "support/firmware.hpp"

#include "debug.hpp"

#include <gtest/gtest.h>

namespace keldra::systest {
namespace {

void run_to(emulator::DebugTarget& target, Cycle until) {
    for (;;) {
        const std::optional<emulator::DebugStop> stop = target.resume(until, seconds(1));
        if (!stop) continue;
        ASSERT_EQ(stop->kind, emulator::DebugStop::Finished);
        return;
    }
}

TEST(DebugReset, TheImageThenRunsAsFromPowerUp) {
    constexpr Cycle SPAN = seconds(4);
    EmulatedBoard fresh(KELDRA_IMAGE_ELF);
    ASSERT_EQ(fresh.run_until(SPAN), emulator::Outcome::ReachedUntil);

    // Reset during the hold after an accepted open-then-close: the lines
    // driven, sleep-on-exit set, the tick's interrupt enabled.
    EmulatedBoard b(KELDRA_IMAGE_ELF);
    b.board.sender().send(seconds(3), frame(OPEN_THEN_CLOSE, ACCEPTED));
    emulator::DebugTarget target(b.emu, b.board);
    run_to(target, seconds(4));
    ASSERT_TRUE(b.board.scb().sleep_on_exit());
    const Cycle reset_at = target.now();
    target.reset();
    EXPECT_EQ(b.board.nvic().enabled_mask(), 0u);
    EXPECT_EQ(b.board.scb().scr(), 0u);
    run_to(target, reset_at + SPAN);

    std::vector<board::TraceRow> after;
    for (const board::TraceRow& r : b.board.trace().rows())
        if (r.cycle >= reset_at) after.push_back({r.cycle - reset_at, r.lines});
    const auto& want = fresh.board.trace().rows();
    ASSERT_EQ(after.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(after[i].cycle, want[i].cycle) << "row " << i;
        EXPECT_EQ(after[i].lines, want[i].lines) << "row " << i;
    }
    EXPECT_FALSE(target.fault());
}

} // namespace
} // namespace keldra::systest
