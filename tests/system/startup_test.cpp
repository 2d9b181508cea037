// SPDX-License-Identifier: MIT
// The real image from reset: the busy wait, the closing drive at start-up,
// then sleep between ticks.
#include "support/firmware.hpp"

namespace keldra::systest {
namespace {

constexpr Cycle BUSY_WAIT = 64'000'000;

TEST(StartUp, BusyWaitsThenClosesThenSleeps) {
    Firmware fw;
    fw.run(AT_REST + seconds(1));
    const auto& rows = fw.board.trace().rows();
    ASSERT_GE(rows.size(), 3u);
    // Nothing drives a motor line during the wait; the pins are configured
    // right after it, within 0.1 % of the 64,000,000 cycles.
    EXPECT_EQ(rows[0].cycle, 0u);
    EXPECT_EQ(rows[0].lines, UNDRIVEN);
    EXPECT_GE(rows[1].cycle, BUSY_WAIT);
    EXPECT_LT(rows[1].cycle, BUSY_WAIT + BUSY_WAIT / 1000);

    expect_drives(fw.drives_from(0), {CLOSING}, "start-up");
    EXPECT_LT(fw.drives_from(0).at(0).start, BUSY_WAIT + BUSY_WAIT / 1000);

    const emulator::RunStats s = fw.emu.stats();
    EXPECT_TRUE(fw.emu.asleep());
    EXPECT_FALSE(fw.board.trace().first_violation());
    // After the wait the core is awake only for the ticks.
    const Cycle after_wait = s.cycles - BUSY_WAIT;
    EXPECT_GT(s.asleep_cycles, after_wait - after_wait / 100);
    const auto* tick = handler(s, "TIMG14_IRQHandler");
    ASSERT_TRUE(tick);
    EXPECT_NEAR(double(tick->entries), double(after_wait / ms(10)), 1.0); // every 10 ms
}

} // namespace
} // namespace keldra::systest
