// SPDX-License-Identifier: MIT
// The UART model on the line: bit time from the clock and divisors, framing
// by its own clock, and when it receives at all.
#include "board_setup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldra::board::test {
namespace {

namespace u = m::uart;
namespace ci = m::cpu_int;

const std::vector<uint8_t> FRAME = {0x02, 0x12, 0x34, 0x57};

std::vector<uint32_t> plain(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

struct BitTimeCase {
    uint32_t mdiv, ratio, hse, ibrd, fbrd;
    double cycles;
};

class BoardUartBitTime : public ::testing::TestWithParam<BitTimeCase> {};

TEST_P(BoardUartBitTime, FollowsClockDivisorsAndOversampling) {
    const BitTimeCase& c = GetParam();
    Board b;
    set_clock(b, m::sysctl::SYSOSCCFG_FREQ_BASE, c.mdiv);
    setup_uart(b, {.ratio = c.ratio, .ibrd = c.ibrd, .fbrd = c.fbrd, .hse = c.hse});
    EXPECT_DOUBLE_EQ(b.uart().bit_cycles(), c.cycles);
}

INSTANTIATE_TEST_SUITE_P(Divisors, BoardUartBitTime,
                         ::testing::Values(BitTimeCase{0, 0, 0, 39, 4, 625.0}, // 38400 baud
                                           BitTimeCase{0, 0, 1, 13, 1, 8 * (13 + 1 / 64.0)},
                                           BitTimeCase{0, 0, 2, 8, 0, 24.0},
                                           BitTimeCase{0, 1, 0, 39, 4, 1250.0},
                                           BitTimeCase{1, 0, 0, 39, 4, 1250.0},
                                           BitTimeCase{0, 0, 0, 0, 4, 0.0}), // no divisor
                         [](const auto& info) {
                             const BitTimeCase& c = info.param;
                             return "mdiv" + std::to_string(c.mdiv) + "_ratio" +
                                    std::to_string(c.ratio) + "_hse" + std::to_string(c.hse) +
                                    "_ibrd" + std::to_string(c.ibrd) + "_fbrd" +
                                    std::to_string(c.fbrd);
                         });

TEST(BoardUart, DivisorsTakeEffectOnlyWithTheLineControlWrite) {
    Board b;
    setup_uart(b, {});
    uart_reg(b, u::IBRD, 78);
    EXPECT_DOUBLE_EQ(b.uart().bit_cycles(), 625.0);
    send_and_wait(b, FRAME);
    EXPECT_EQ(drain_rx(b), plain(FRAME)) << "the receiver still runs on the latched divisors";
    uart_reg(b, u::LCRH, uart_read(b, u::LCRH));
    EXPECT_DOUBLE_EQ(b.uart().bit_cycles(), 16 * (78 + 4 / 64.0));
}

TEST(BoardUart, CharacterCompletesAtTheStopBitCentre) {
    Board b;
    setup_uart(b, {});
    b.advance_to(1000);
    b.sender().send(1000, FRAME);
    // Start at 1000; the stop bit's centre is 9.5 bit times of 625 cycles later.
    EXPECT_EQ(b.next_event(), 1000u + 5937);
    b.advance_to(1000 + 3 * 6250 + 5937 - 1);
    EXPECT_EQ(b.uart().rx_level(), 3u);
    EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, 0u) << "threshold is a full FIFO";
    b.advance_to(1000 + 3 * 6250 + 5937);
    EXPECT_EQ(b.uart().rx_level(), 4u);
    EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, u::INT_RX);
    EXPECT_EQ(drain_rx(b), plain(FRAME));
    EXPECT_EQ(b.uart().frame_errors(), 0u);
}

struct BaudCase {
    uint32_t sender_baud;
    bool intact;
};

class BoardUartBaud : public ::testing::TestWithParam<BaudCase> {};

// The receiver frames the line with its own clock: small errors pass, large ones
// garble the bytes as on a wire.
TEST_P(BoardUartBaud, MismatchCorruptsBytes) {
    Board b;
    setup_uart(b, {.rxiflsel = 7});
    b.sender().set_baud(GetParam().sender_baud);
    const std::vector<uint8_t> sent = {0x02, 0x12, 0x34, 0x57, 0xA5, 0xF0, 0x0F, 0x80};
    const Cycle end = b.sender().send(0, sent) + 100000;
    // Read each character as it completes, so that none is lost to an overrun.
    std::vector<uint32_t> got;
    for (Cycle e = b.next_event(); e <= end; e = b.next_event()) {
        b.advance_to(e);
        const auto more = drain_rx(b);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(b.uart().overruns(), 0u);
    if (GetParam().intact) {
        EXPECT_EQ(got, plain(sent));
    } else {
        EXPECT_NE(got, plain(sent));
    }
}

INSTANTIATE_TEST_SUITE_P(Bauds, BoardUartBaud,
                         ::testing::Values(BaudCase{38400, true}, BaudCase{39168, true}, // +2 %
                                           BaudCase{37632, true},                        // -2 %
                                           BaudCase{42240, false},                       // +10 %
                                           BaudCase{34560, false},                       // -10 %
                                           BaudCase{9600, false}, BaudCase{115200, false}),
                         [](const auto& info) {
                             return "sender" + std::to_string(info.param.sender_baud) + "baud";
                         });

TEST(BoardUart, LowStopBitIsAFramingError) {
    Board b;
    setup_uart(b, {});
    b.sender().set_baud(3840); // a 0x00 at a tenth of the rate: low through our stop bit
    send_and_wait(b, {0x00});
    EXPECT_EQ(b.uart().frame_errors(), 1u);
    EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_FRMERR, u::INT_FRMERR);
    const auto got = drain_rx(b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], u::RXDATA_FRMERR | u::RXDATA_BRKERR);
}

struct OffCase {
    const char* what;
    UartSetup setup;
};

class BoardUartOff : public ::testing::TestWithParam<OffCase> {};

TEST_P(BoardUartOff, BytesOnTheLineAreNotReceived) {
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {}; // recorded: the unpowered block refuses
    setup_uart(b, GetParam().setup);
    EXPECT_EQ(b.bus().unmodelled().empty(), GetParam().setup.power);
    EXPECT_FALSE(b.uart().receiving()) << GetParam().what;
    send_and_wait(b, FRAME);
    EXPECT_EQ(b.uart().rx_level(), 0u);
    EXPECT_EQ(b.next_event(), NEVER);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, BoardUartOff,
    ::testing::Values(OffCase{"unpowered", {.power = false}},
                      OffCase{"not enabled", {.ctl0 = u::CTL0_RXE | u::CTL0_FEN}},
                      OffCase{"receiver off", {.ctl0 = u::CTL0_ENABLE | u::CTL0_FEN}},
                      OffCase{"no divisor", {.ibrd = 0, .fbrd = 0}},
                      OffCase{"no clock selected", {.clksel = 0}},
                      OffCase{"pin left as GPIO",
                              {.pin = (RX_PIN_WORD & ~m::iomux::PF_MASK) | m::iomux::PF_GPIO}},
                      OffCase{"pin not connected", {.pin = RX_PIN_WORD & ~m::iomux::PC}},
                      OffCase{"input buffer off", {.pin = RX_PIN_WORD & ~m::iomux::INENA}}),
    [](const auto& info) { return case_name(info.param.what); });

// Enabled in the middle of a character, the receiver takes the next falling edge,
// a data bit, for a start bit: what it stores is not the byte that was sent.
TEST(BoardUart, ReceiverEnabledMidCharacterMisframes) {
    Board b;
    setup_uart(b, {.ctl0 = u::CTL0_RXE | u::CTL0_FEN, .rxiflsel = 7});
    b.sender().send(0, std::vector<uint8_t>{0x55});
    b.advance_to(625 + 100); // inside data bit 0
    uart_reg(b, u::CTL0, uart_read(b, u::CTL0) | u::CTL0_ENABLE);
    ASSERT_TRUE(b.uart().receiving());
    b.advance_to(20000);
    const auto got = drain_rx(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], 0x55u);
}

} // namespace
} // namespace keldra::board::test
