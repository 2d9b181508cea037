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
    EXPECT_DOUBLE_EQ(b.uart_bit_cycles(), c.cycles);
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
    EXPECT_DOUBLE_EQ(b.uart_bit_cycles(), 625.0);
    send_and_wait(b, FRAME);
    EXPECT_EQ(drain_rx(b), plain(FRAME)) << "the receiver still runs on the latched divisors";
    uart_reg(b, u::LCRH, uart_read(b, u::LCRH));
    EXPECT_DOUBLE_EQ(b.uart_bit_cycles(), 16 * (78 + 4 / 64.0));
}

TEST(BoardUart, CharacterCompletesAtTheStopBitCentre) {
    Board b;
    setup_uart(b, {});
    b.advance_to(1000);
    b.sender().send(1000, FRAME);
    // Start at 1000; the stop bit's centre is 9.5 bit times of 625 cycles later.
    EXPECT_EQ(b.next_event(), 1000u + 5937);
    b.advance_to(1000 + 3 * 6250 + 5937 - 1);
    EXPECT_EQ(b.uart_rx_level(), 3u);
    EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, 0u) << "threshold is a full FIFO";
    b.advance_to(1000 + 3 * 6250 + 5937);
    EXPECT_EQ(b.uart_rx_level(), 4u);
    EXPECT_EQ(uart_read(b, ci::RIS) & u::INT_RX, u::INT_RX);
    EXPECT_EQ(drain_rx(b), plain(FRAME));
    EXPECT_EQ(b.uart_frame_errors(), 0u);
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
    EXPECT_EQ(b.uart_overruns(), 0u);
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
    EXPECT_EQ(b.uart_rx_level(), c.entries);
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
        EXPECT_EQ(b.uart_overruns(), 6 - c.kept.size());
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

TEST(BoardUart, LowStopBitIsAFramingError) {
    Board b;
    setup_uart(b, {});
    b.sender().set_baud(3840); // a 0x00 at a tenth of the rate: low through our stop bit
    send_and_wait(b, {0x00});
    EXPECT_EQ(b.uart_frame_errors(), 1u);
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
    b.on_unmodelled = [](const Unmodelled&) {}; // recorded: the unpowered block refuses
    setup_uart(b, GetParam().setup);
    EXPECT_EQ(b.unmodelled().empty(), GetParam().setup.power);
    EXPECT_FALSE(b.uart_receiving()) << GetParam().what;
    send_and_wait(b, FRAME);
    EXPECT_EQ(b.uart_rx_level(), 0u);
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
    ASSERT_TRUE(b.uart_receiving());
    b.advance_to(20000);
    const auto got = drain_rx(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], 0x55u);
}

} // namespace
} // namespace keldra::board::test

namespace keldra::board::test {
namespace {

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

} // namespace
} // namespace keldra::board::test

namespace keldra::board::test {
namespace {

// The index values a bring-up reading can change, and whether a software write
// of LINC0 to ISET raises it (the probe's own event): events raised through ISET,
// then IIDX read until 0.
TEST(BoardReadings, InterruptIndexValuesAndSoftwareEvents) {
    const struct {
        const char* reading; // "" for the defaults
        bool uart;
        uint32_t iset;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"", true, u::INT_LINC0 | u::INT_RX, {8, 11, 0}},
        {"uart-rx-iidx=5", true, u::INT_LINC0 | u::INT_RX, {8, 5, 0}},
        {"uart-iset-linc0=off", true, u::INT_LINC0 | u::INT_RX, {11, 0}},
        {"", false, m::timer::INT_ZERO | m::timer::INT_LOAD, {1, 2, 0}},
        {"timer-zero-iidx=3", false, m::timer::INT_ZERO | m::timer::INT_LOAD, {3, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reading) + (c.uart ? " UART" : " timer"));
        Readings r;
        if (*c.reading) r.set(c.reading);
        Board b(r);
        const uint32_t base = c.uart ? u::UART0_BASE : m::timer::TIMG14_BASE;
        power_on(b, base);
        b.write(base + ci::IMASK, c.iset);
        b.write(base + ci::ISET, c.iset);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.indices.size(); ++i)
            got.push_back(b.read(base + ci::IIDX));
        EXPECT_EQ(got, c.indices);
    }
}

TEST(BoardReadings, KeyValueTextSetsOneReadingOrSaysWhatIsWrong) {
    const struct {
        const char* text;
        const char* error; // part of the message; nullptr when it reads
        Readings expect;
    } cases[] = {
        {"rx-early-level=2", nullptr, {.rx_early_level = 2}},
        {"rx-early-level=off", nullptr, {}},
        {"rx-timeout-from=start-bit",
         nullptr,
         {.rx_timeout_from = Readings::TimeoutFrom::StartBit}},
        {"overrun-loses=incoming", nullptr, {.overrun_loses = Readings::OverrunLoses::Incoming}},
        {"uart-rx-iidx=255", nullptr, {.uart_rx_iidx = 255}},
        {"timer-zero-iidx=7", nullptr, {.timer_zero_iidx = 7}},
        {"uart-iset-linc0=off", nullptr, {.uart_iset_linc0 = false}},
        {"iclr-keeps-present=off", nullptr, {.iclr_keeps_present = false}},
        {"rx-early-level=3", "expected rx-early-level=off|1|2", {}},
        {"uart-rx-iidx=0", "from 1 to 255", {}},
        {"uart-rx-iidx=1x", "from 1 to 255", {}},
        {"timer-zero-iidx=", "from 1 to 255", {}},
        {"fifo-depth=8", "key 'fifo-depth'", {}},
        {"overrun-loses", "expected KEY=VALUE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Readings r;
        if (!c.error) {
            r.set(c.text);
            EXPECT_TRUE(r == c.expect);
            continue;
        }
        try {
            r.set(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
        EXPECT_TRUE(r == Readings{}) << "a bad reading changes nothing";
    }
}

} // namespace
} // namespace keldra::board::test

namespace keldra::board::test {
namespace {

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
