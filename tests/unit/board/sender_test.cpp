// SPDX-License-Identifier: MIT
#include "board.hpp"

#include <gtest/gtest.h>

namespace keldra::board {
namespace {

constexpr Cycle BIT = 625; // 38400 baud

TEST(BoardSender, OneCharacterIs8N1LeastSignificantBitFirst) {
    Sender s;
    const std::vector<uint8_t> byte = {0xB1}; // 1000 1101 from bit 0 up
    EXPECT_EQ(s.send(1000, byte), 1000 + 10 * BIT);
    EXPECT_EQ(s.line_at(999), Level::High);
    const char* expected = "0100011011"; // start, bits 0..7, stop
    for (unsigned n = 0; n < 10; ++n) {
        const Level want = expected[n] == '1' ? Level::High : Level::Low;
        EXPECT_EQ(s.line_at(1000 + n * BIT), want) << "bit " << n << " start";
        EXPECT_EQ(s.line_at(1000 + n * BIT + BIT - 1), want) << "bit " << n << " end";
    }
    EXPECT_EQ(s.line_at(1000 + 10 * BIT), Level::High);

    const std::vector<Sender::Edge> edges = s.edges();
    const std::vector<std::pair<Cycle, bool>> want = {
        {1000, false},          {1000 + BIT, true},      {1000 + 2 * BIT, false},
        {1000 + 5 * BIT, true}, {1000 + 7 * BIT, false}, {1000 + 8 * BIT, true},
    };
    ASSERT_EQ(edges.size(), want.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].cycle, want[i].first) << i;
        EXPECT_EQ(edges[i].high, want[i].second) << i;
    }
}

TEST(BoardSender, FallingEdgesIncludeDataBits) {
    Sender s;
    s.send(1000, std::vector<uint8_t>{0xB1});
    EXPECT_EQ(s.next_falling_edge(0), 1000u);
    EXPECT_EQ(s.next_falling_edge(1000), 1000u);
    EXPECT_EQ(s.next_falling_edge(1001), 1000 + 2 * BIT);
    EXPECT_EQ(s.next_falling_edge(1000 + 2 * BIT + 1), 1000 + 7 * BIT);
    EXPECT_EQ(s.next_falling_edge(1000 + 7 * BIT + 1), NEVER);
}

TEST(BoardSender, OverlappingSendsQueueBehindThePrevious) {
    Sender s;
    const Cycle first_end = s.send(0, std::vector<uint8_t>{0xFF, 0xFF});
    const Cycle second_end = s.send(100, std::vector<uint8_t>{0x00});
    EXPECT_EQ(second_end, first_end + 10 * BIT);
    EXPECT_EQ(s.line_at(first_end), Level::Low) << "the start bit follows the stop bit";
    EXPECT_EQ(s.next_falling_edge(1), 10 * BIT);
    // A later send keeps its own start.
    EXPECT_EQ(s.send(second_end + 5000, std::vector<uint8_t>{0x01}), second_end + 5000 + 10 * BIT);
    EXPECT_EQ(s.busy_until(), second_end + 5000 + 10 * BIT);
}

// 115200 baud is 208 1/3 cycles a bit: bit starts are rounded up, never accumulated.
TEST(BoardSender, FractionalBitTimesDoNotDrift) {
    Sender s;
    s.set_baud(115200);
    const std::vector<uint8_t> bytes(300, 0x55);
    EXPECT_EQ(s.send(0, bytes), 625000u); // 3000 bits, exactly 26.04 ms
    const auto edges = s.edges();
    ASSERT_EQ(edges.size(), 3000u);         // 0x55 in 8N1 changes level at every bit
    EXPECT_EQ(edges[1].cycle, 209u);        // ceil(208.33)
    EXPECT_EQ(edges.back().cycle, 624792u); // bit 2999: ceil(624791.67)
}

} // namespace
} // namespace keldra::board
