// SPDX-License-Identifier: MIT
// The UART model's events: the receive timeout, events raised by software, and
// clearing one whose condition is still present.
#include "board_setup.hpp"

#include <gtest/gtest.h>

namespace keldra::board::test {
namespace {

namespace u = m::uart;
namespace ci = m::cpu_int;

// The receive timeout: RXTOSEL bit periods after a character's stop-bit sample
// (or its start bit, in the other reading), if data still waits and no new start
// bit has begun.
TEST(BoardUart, ReceiveTimeoutAfterASilentLine) {
    constexpr Cycle BIT = 625, CHAR = 10 * BIT, STOP_SAMPLE = 9 * BIT + BIT / 2;
    const struct {
        const char* what;
        uint32_t rxtosel;
        Cycle second_byte_at; // after the first byte's start; 0 for none
        bool drain_first;     // the firmware empties the FIFO before the timeout
        Cycle expect_at;      // RTOUT rises here (after the first start); 0 for never
        Readings::TimeoutFrom from = Readings::TimeoutFrom::StopBit;
    } cases[] = {
        {"one byte", 15, 0, false, STOP_SAMPLE + 15 * BIT},
        {"shortest timeout", 1, 0, false, STOP_SAMPLE + BIT},
        {"off", 0, 0, false, 0},
        {"a byte before the timeout re-arms it", 15, CHAR + 10 * BIT, false,
         CHAR + 10 * BIT + STOP_SAMPLE + 15 * BIT},
        {"an emptied FIFO has no timeout", 15, 0, true, 0},
        {"counted from the start bit", 15, 0, false, 15 * BIT, Readings::TimeoutFrom::StartBit},
        {"from the start bit, due before the stop bit", 1, 0, false, STOP_SAMPLE,
         Readings::TimeoutFrom::StartBit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b({.rx_timeout_from = c.from});
        setup_uart(b, {});
        uart_reg(b, u::IFLS, 5u << u::IFLS_RXIFLSEL_SHIFT | c.rxtosel << u::IFLS_RXTOSEL_SHIFT);
        uart_reg(b, ci::IMASK, u::INT_RX | u::INT_RTOUT);
        const Cycle t0 = 1000;
        b.advance_to(t0);
        b.sender().send(t0, std::vector<uint8_t>{0x55});
        if (c.second_byte_at) b.sender().send(t0 + c.second_byte_at, std::vector<uint8_t>{0x66});
        if (c.drain_first) {
            b.advance_to(t0 + STOP_SAMPLE);
            drain_rx(b);
        }
        auto rtout = [&](Cycle after_start) {
            b.advance_to(t0 + after_start);
            return (uart_read(b, ci::RIS) & u::INT_RTOUT) != 0;
        };
        if (c.expect_at == 0) {
            EXPECT_FALSE(rtout(40 * CHAR));
            continue;
        }
        EXPECT_FALSE(rtout(c.expect_at - 1));
        EXPECT_TRUE(rtout(c.expect_at));
        EXPECT_TRUE(b.nvic().line(m::irq::UART0_INT));
        EXPECT_EQ(uart_read(b, ci::IIDX), 1u) << "RTOUT is index 1";
    }
    // Reads that empty the FIFO clear the timeout's event, unacknowledged.
    Board b;
    setup_uart(b, {});
    uart_reg(b, u::IFLS, 5u << u::IFLS_RXIFLSEL_SHIFT | 15u << u::IFLS_RXTOSEL_SHIFT);
    uart_reg(b, ci::IMASK, u::INT_RTOUT);
    send_and_wait(b, {0x55, 0x66});
    b.advance_to(b.now() + 20 * BIT);
    ASSERT_EQ(uart_read(b, ci::RIS), u::INT_RTOUT);
    uart_read(b, u::RXDATA);
    EXPECT_EQ(uart_read(b, ci::RIS), u::INT_RTOUT) << "one entry still waits";
    uart_read(b, u::RXDATA);
    EXPECT_EQ(uart_read(b, ci::RIS), 0u) << "the FIFO is empty";
    EXPECT_FALSE(b.nvic().line(m::irq::UART0_INT));
}

// Software raises an event through ISET like the hardware would; the index takes
// the lowest pending bit first.
TEST(BoardUart, SetEventsAreTakenLowestBitFirst) {
    Board b;
    setup_uart(b, {});
    uart_reg(b, ci::IMASK, u::INT_RX | u::INT_LINC0);
    uart_reg(b, ci::ISET, u::INT_LINC0 | u::INT_RX);
    EXPECT_TRUE(b.nvic().line(m::irq::UART0_INT));
    EXPECT_EQ(uart_read(b, ci::IIDX), 8u);
    EXPECT_EQ(uart_read(b, ci::IIDX), 11u);
    EXPECT_FALSE(b.nvic().line(m::irq::UART0_INT));
    uart_reg(b, ci::ISET, u::INT_RTOUT); // raised but masked: RIS only
    EXPECT_EQ(uart_read(b, ci::RIS), u::INT_RTOUT);
    EXPECT_FALSE(b.nvic().line(m::irq::UART0_INT));
    uart_reg(b, ci::ICLR, u::INT_RTOUT);
    EXPECT_EQ(uart_read(b, ci::RIS), 0u);
}

// ICLR clears an event unless its condition is still present: the receive
// event stays while the FIFO holds its threshold's worth. Under the other
// reading ICLR clears it whatever the FIFO holds.
TEST(BoardUart, ClearingLeavesAConditionStillPresentPending) {
    const struct {
        const char* what;
        uint32_t rxiflsel;
        unsigned sent, drained;
        uint32_t cleared, ris_after;
        Readings readings = {};
    } cases[] = {
        {"FIFO at its level", 2, 2, 0, u::INT_RX, u::INT_RX},
        {"FIFO above its level", 2, 3, 0, u::INT_RX, u::INT_RX},
        {"FIFO drained below its level", 2, 2, 1, u::INT_RX, 0},
        {"overrun: the event goes, the full FIFO's receive condition stays", 5, 5, 0,
         u::INT_RX | u::INT_OVRERR, u::INT_RX},
        {"early reading: one entry holds the event",
         5,
         1,
         0,
         u::INT_RX,
         u::INT_RX,
         {.rx_early_level = 1}},
        {"early reading: emptied", 5, 1, 1, u::INT_RX, 0, {.rx_early_level = 1}},
        {"ICLR clears a present condition too",
         2,
         3,
         0,
         u::INT_RX,
         0,
         {.iclr_keeps_present = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.readings);
        setup_uart(b, {.rxiflsel = c.rxiflsel});
        uart_reg(b, ci::IMASK, u::INT_RX | u::INT_OVRERR);
        for (unsigned i = 0; i < c.sent; ++i)
            send_and_wait(b, {uint8_t(i)});
        ASSERT_EQ(uart_read(b, ci::RIS) & u::INT_RX, u::INT_RX);
        for (unsigned i = 0; i < c.drained; ++i)
            uart_read(b, u::RXDATA);
        uart_reg(b, ci::ICLR, c.cleared);
        EXPECT_EQ(uart_read(b, ci::RIS) & (u::INT_RX | u::INT_OVRERR), c.ris_after);
        EXPECT_EQ(b.nvic().line(m::irq::UART0_INT), c.ris_after != 0);
    }
    // An event without a lasting condition clears at once: the timer's zero.
    Board b;
    start_timer(b, {});
    b.timer_raise(m::timer::INT_ZERO);
    timer_reg(b, ci::ICLR, m::timer::INT_ZERO);
    EXPECT_EQ(timer_read(b, ci::RIS), 0u);
}

} // namespace
} // namespace keldra::board::test
