// SPDX-License-Identifier: MIT
// The UART model's receive FIFO: the level that raises the receive event, what
// an overrun loses, and the early-threshold reading.
#include "board_setup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldra::board::test {
namespace {

namespace u = m::uart;
namespace ci = m::cpu_int;

struct ThresholdCase {
    bool fifo;
    uint32_t rxiflsel;
    unsigned entries;
};

class BoardUartThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(BoardUartThreshold, ReceiveInterruptAtTheFifoLevel) {
    const ThresholdCase& c = GetParam();
    Board b;
    const uint32_t fen = c.fifo ? u::CTL0_FEN : 0;
    setup_uart(b, {.ctl0 = u::CTL0_ENABLE | u::CTL0_RXE | fen, .rxiflsel = c.rxiflsel});
    uart_reg(b, ci::IMASK, u::INT_RX);
    for (unsigned i = 0; i < c.entries; ++i) {
        EXPECT_FALSE(b.nvic().line(m::irq::UART0_INT)) << "after " << i << " characters";
        send_and_wait(b, {uint8_t(0x30 + i)});
    }
    EXPECT_TRUE(b.nvic().line(m::irq::UART0_INT));
    EXPECT_EQ(b.uart().rx_level(), c.entries);
    EXPECT_EQ(uart_read(b, ci::IIDX), 11u);
    EXPECT_FALSE(b.nvic().line(m::irq::UART0_INT)) << "reading the index acknowledges it";
    EXPECT_EQ(uart_read(b, ci::IIDX), 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, BoardUartThreshold,
                         ::testing::Values(ThresholdCase{true, 1, 1}, ThresholdCase{true, 0, 1},
                                           ThresholdCase{true, 2, 2}, ThresholdCase{true, 3, 3},
                                           ThresholdCase{true, 5, 4}, ThresholdCase{true, 4, 4},
                                           ThresholdCase{true, 7, 1}, ThresholdCase{false, 5, 1}),
                         [](const auto& info) {
                             return std::string(info.param.fifo ? "fifo" : "holding_register") +
                                    "_rxiflsel" + std::to_string(info.param.rxiflsel);
                         });

// Six characters into a receiver that holds `depth`, then a seventh after the
// FIFO is drained. The FIFO section's reading (the default) overwrites the
// oldest entry; the other keeps the FIFO and loses the incoming one.
TEST(BoardUart, OverrunLosesTheCharacterItsReadingSays) {
    constexpr uint32_t OVR = u::RXDATA_OVRERR;
    const struct {
        const char* what;
        bool fifo;
        Readings::OverrunLoses loses;
        std::vector<uint32_t> kept, after; // drained after the six, and after the seventh
    } cases[] = {
        {"FIFO, oldest overwritten",
         true,
         Readings::OverrunLoses::Oldest,
         {3, 4, 5 | OVR, 6 | OVR},
         {7}},
        {"holding register, oldest overwritten",
         false,
         Readings::OverrunLoses::Oldest,
         {6 | OVR},
         {7}},
        {"FIFO, incoming lost", true, Readings::OverrunLoses::Incoming, {1, 2, 3, 4}, {7 | OVR}},
        {"holding register, incoming lost",
         false,
         Readings::OverrunLoses::Incoming,
         {1},
         {7 | OVR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b({.overrun_loses = c.loses});
        const uint32_t fen = c.fifo ? u::CTL0_FEN : 0;
        setup_uart(b, {.ctl0 = u::CTL0_ENABLE | u::CTL0_RXE | fen});
        send_and_wait(b, {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(b.uart().overruns(), 6 - c.kept.size());
        EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_OVRERR, u::INT_OVRERR);
        EXPECT_EQ(uart_read(b, u::STAT) & u::STAT_RXFF, u::STAT_RXFF);
        EXPECT_EQ(drain_rx(b), c.kept);
        EXPECT_EQ(uart_read(b, u::STAT) & u::STAT_RXFE, u::STAT_RXFE);
        EXPECT_EQ(uart_read(b, u::RXDATA), 0u) << "an empty FIFO reads 0";
        send_and_wait(b, {7});
        EXPECT_EQ(drain_rx(b), c.after);
    }
}

// The early-threshold reading raises the receive event at 1 or 2 entries,
// whatever level RXIFLSEL selects; without the FIFO every character raises it.
TEST(BoardUart, EarlyThresholdReadingRaisesTheReceiveEventAtItsLevel) {
    const struct {
        unsigned early;
        bool fifo;
        uint32_t rxiflsel;
        unsigned entries; // the receive event rises with this character
    } cases[] = {{0, true, 5, 4}, {1, true, 5, 1}, {2, true, 5, 2},
                 {2, true, 1, 2}, {1, true, 2, 1}, {2, false, 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("early " + std::to_string(c.early) + (c.fifo ? " FIFO" : " holding") +
                     " rxiflsel " + std::to_string(c.rxiflsel));
        Board b({.rx_early_level = c.early});
        const uint32_t fen = c.fifo ? u::CTL0_FEN : 0;
        setup_uart(b, {.ctl0 = u::CTL0_ENABLE | u::CTL0_RXE | fen, .rxiflsel = c.rxiflsel});
        for (unsigned i = 1; i <= c.entries; ++i) {
            EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, 0u) << "before character " << i;
            send_and_wait(b, {uint8_t(i)});
        }
        EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, u::INT_RX);
    }
}

} // namespace
} // namespace keldra::board::test
