// SPDX-License-Identifier: MIT
// Stack use of the real image at its deepest: the tick pre-empting the
// receive interrupt while it runs a motor operation.
#include "support/firmware.hpp"

#include <fstream>

namespace keldra::systest {
namespace {

TEST(Stack, DeepestNestingStaysInsideTheReservedStack) {
    Firmware fw;
    fw.run(AT_REST);
    const Cycle tick = fw.board.timer().next_zero();
    const Cycle period = fw.board.timer().period();
    ASSERT_EQ(period, ms(10));

    // How long from a frame's first start bit to the handler's closing drive.
    fw.send(tick + period - FRAME - ms(1), frame(OPEN, ACCEPTED));
    fw.run(tick + 2 * period);
    const auto first = fw.drives_from(AT_REST);
    ASSERT_FALSE(first.empty());
    const Cycle latency = first[0].start - (tick + period - FRAME - ms(1));
    const uint32_t unnested = fw.emu.stats().stack_high_water;
    ASSERT_EQ(fw.emu.stats().max_nesting, 1u);

    // Frames whose handler starts from 40 cycles before to 200 cycles after a
    // tick, one every third tick, in steps of 4 cycles.
    const Cycle base = tick + 4 * period;
    unsigned n = 0;
    for (int offset = -40; offset <= 200; offset += 4, ++n)
        fw.send(base + 3 * n * period - latency - offset, frame(OPEN, ACCEPTED));
    fw.run(base + 3 * (n + 1) * period);

    const emulator::RunStats s = fw.emu.stats();
    EXPECT_EQ(s.max_nesting, 2u) << "the tick pre-empted the receive handler";
    const auto* uart = handler(s, "UART0_IRQHandler");
    const auto* timer = handler(s, "TIMG14_IRQHandler");
    ASSERT_TRUE(uart && timer);
    EXPECT_EQ(uart->entries, n + 1);
    EXPECT_GT(uart->max_cycles, timer->max_cycles) << "a tick ran inside the receive handler";

    const uint32_t reserved = fw.address_of("__StackTop") - fw.address_of("__StackLimit");
    EXPECT_EQ(fw.emu.initial_sp(), fw.address_of("__StackTop"));
    EXPECT_LE(s.stack_high_water, reserved);
    // The build's call-graph bound of the same nesting must be a real bound: the
    // measured high-water never above it, and it fits the reserved stack.
    std::ifstream bound_file(KELDRA_STACK_BOUND_FILE);
    uint32_t bound = 0;
    ASSERT_TRUE(bound_file >> bound) << "no call-graph stack bound in " KELDRA_STACK_BOUND_FILE;
    EXPECT_LE(s.stack_high_water, bound);
    EXPECT_LE(bound, reserved);
    // The tick's exception frame on top of the receive path. The receive path is
    // at its deepest inside a motor operation's masked update, where no tick
    // comes, so the sum can fall short of the unnested depth plus the frame.
    EXPECT_GT(s.stack_high_water, unnested);
    std::printf("stack high-water %u B, call-graph bound %u B, %u B reserved; handler max "
                "cycles: UART0 %llu, TIMG14 %llu\n",
                s.stack_high_water, bound, reserved,
                static_cast<unsigned long long>(uart->max_cycles),
                static_cast<unsigned long long>(timer->max_cycles));
}

} // namespace
} // namespace keldra::systest
