// SPDX-License-Identifier: MIT
// The whole firmware from reset on the board model: start-up timeline, the
// board configuration it leaves, and command frames through the UART model.
#include "whole_firmware.hpp"

#include "frame_reference.hpp"
#include "receiver_readings.hpp"
#include "serial_line_cases.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace keldra::test;
using keldra::board::BusAccess;
using keldra::board::Cycle;

constexpr uint32_t LOWER = KELDRA_CHECK_COMPARATOR;
// The 24-bit check values inside the build's window: LOWER + 1 to LOWER + SPAN - 1.
constexpr uint64_t SPAN =
    std::min<uint64_t>({uint64_t{KELDRA_CHECK_WINDOW_WIDTH},
                        0x1000000u - std::min(LOWER, 0x1000000u), 0x100000000u - LOWER});
static_assert(SPAN >= 2, "these tests need a check window with a 24-bit value in it");
constexpr uint32_t INSIDE = LOWER + 1;

uint8_t b1(uint32_t check) { return uint8_t(check >> 16); }
uint8_t b2(uint32_t check) { return uint8_t(check >> 8); }
uint8_t b3(uint32_t check) { return uint8_t(check); }

// ---- start-up --------------------------------------------------------------------------

TEST_F(WholeFirmware, StartUpTimeline) {
    boot();
    const auto& rows = hw().trace().rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].cycle, 0u);
    EXPECT_EQ(rows[0].lines, UNDRIVEN);
    // Undriven through the whole wait, then low outputs, then the closing drive.
    EXPECT_GE(rows[1].cycle, START_UP_WAIT_CYCLES);
    EXPECT_EQ(rows[1].lines, ALL_LOW);
    EXPECT_EQ(rows[2].lines, DRIVING_CLOSED);
    EXPECT_EQ(rows[3].lines, ALL_LOW);
    const Cycle drive = rows[3].cycle - rows[2].cycle;
    EXPECT_GT(drive, 290 * MS);
    EXPECT_LE(drive, 300 * MS);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_IDLE);
    EXPECT_FALSE(hw().trace().first_violation().has_value());
    EXPECT_TRUE(hw().bus().unclaimed().empty());
}

// Bytes on the line during the wait are not received, and later frames are
// grouped from the first byte after the receiver came up.
TEST_F(WholeFirmware, BytesDuringTheWaitAreNotReceived) {
    const std::vector<uint8_t> early = {0x00, b1(INSIDE), b2(INSIDE)};
    hw().sender().send(1000 * MS, early);
    boot();
    EXPECT_EQ(hw().uart().rx_level(), 0u);
    send({0x00, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_OPENING);
}

// The firmware's pin masks are the lines the board wires to the motor driver,
// and it gives UART0's receive function to the pin the sender is wired to.
TEST_F(WholeFirmware, PinsMatchTheBoardWiring) {
    namespace w = keldra::board::wiring;
    EXPECT_EQ(MOTOR_PIN_ENABLE, 1u << w::MOTOR_ENABLE_PIN);
    EXPECT_EQ(MOTOR_PIN_OPEN, 1u << w::MOTOR_OPEN_PIN);
    EXPECT_EQ(MOTOR_PIN_CLOSE, 1u << w::MOTOR_CLOSE_PIN);
    SYSCFG_DL_init();
    const uint32_t rx = hw().iomux().pincm(w::UART0_RX_PINCM);
    EXPECT_EQ(rx & mspm0::iomux::PF_MASK, mspm0::iomux::UART0_RX_PF);
    EXPECT_NE(rx & mspm0::iomux::INENA, 0u);
}

// SYSOSCCFG resets with FASTCPUEVENT (bit 17) set; the configuration changes
// FREQ alone and leaves bit 17 as it found it.
TEST_F(WholeFirmware, ClockConfigurationLeavesFastCpuEventAsFound) {
    const uint32_t sysosccfg = mspm0::sysctl::BASE + mspm0::sysctl::SYSOSCCFG;
    EXPECT_EQ(hw().bus().read(sysosccfg), 0x00020000u) << "reset value";
    struct Case {
        uint32_t before, after;
    };
    for (const Case c : {Case{0x00020000u, 0x00020000u}, Case{0x00000000u, 0x00000000u},
                         Case{0x00020001u, 0x00020000u}}) {
        power_on();
        keldra::native::restart_firmware_state();
        hw().bus().write(sysosccfg, c.before);
        SYSCFG_DL_init();
        EXPECT_EQ(hw().bus().read(sysosccfg), c.after) << std::hex << "from 0x" << c.before;
    }
}

// Bit 19 of the unused pins' word 0xE0081 is HYSTEN: hysteresis on where the pin
// has it. The receive pin's word leaves it off.
TEST_F(WholeFirmware, UnusedPinsHaveHysteresisOn) {
    SYSCFG_DL_init();
    EXPECT_TRUE(hw().iomux().hysteresis_enabled(0)) << "PA0 (PINCM1), unused";
    EXPECT_FALSE(hw().iomux().hysteresis_enabled(keldra::board::wiring::UART0_RX_PINCM));
}

TEST_F(WholeFirmware, ConfigurationLeavesTheBoardAsDesigned) {
    std::vector<unsigned> pincm_writes;
    hw().bus().on_access = [&](const BusAccess& a) {
        const uint32_t base = mspm0::iomux::BASE;
        if (a.write && a.addr >= base && a.addr < base + mspm0::iomux::BLOCK_SIZE)
            pincm_writes.push_back((a.addr - base) / 4);
    };
    SYSCFG_DL_init();
    hw().bus().on_access = nullptr;

    // Pin-mux words, and the unused pins in list order.
    struct Pin {
        unsigned pincm;
        uint32_t word;
    };
    const Pin pins[] = {{3, 0x81},     {5, 0x81},     {7, 0x81},     {19, 0x40082}, {29, 0xE0081},
                        {1, 0xE0081},  {12, 0xE0081}, {17, 0xE0081}, {18, 0xE0081}, {23, 0xE0081},
                        {24, 0xE0081}, {25, 0xE0081}, {26, 0xE0081}, {27, 0xE0081}, {28, 0xE0081},
                        {2, 0},        {20, 0},       {21, 0}};
    for (const Pin& p : pins)
        EXPECT_EQ(hw().iomux().pincm(p.pincm - 1), p.word) << "PINCM" << p.pincm;
    const std::vector<unsigned> order = {29, 1, 12, 17, 18, 23, 24, 25, 26, 27, 28, 19, 3, 5, 7};
    EXPECT_EQ(pincm_writes, order);

    EXPECT_EQ(ALL_LOW, lines());
    EXPECT_EQ(hw().sysctl().mclk_hz(), 24'000'000u);
    EXPECT_EQ(hw().sysctl().bor_level(), 0u);
    EXPECT_EQ(hw().bus().read(mspm0::uart::UART0_BASE + mspm0::uart::IBRD), 39u);
    EXPECT_EQ(hw().bus().read(mspm0::uart::UART0_BASE + mspm0::uart::FBRD), 4u);
    EXPECT_DOUBLE_EQ(hw().uart().bit_cycles(), 625.0); // 38400 baud
    EXPECT_TRUE(hw().uart().receiving());
    EXPECT_EQ(hw().bus().read(mspm0::timer::TIMG14_BASE + mspm0::timer::LOAD), 59999u);
    EXPECT_EQ(hw().bus().read(mspm0::timer::TIMG14_BASE + mspm0::timer::CTRCTL) & 0x3Fu,
              uint32_t{DL_TIMER_TIMER_MODE_PERIODIC} | mspm0::timer::CTRCTL_EN);
    EXPECT_EQ(hw().timer().period(), 10 * MS);
    EXPECT_EQ(hw().timer().next_zero(), hw().now() + 10 * MS - 4) << "LOAD counts after the start";
    EXPECT_EQ(hw().nvic().priority(mspm0::irq::TIMG14_INT), 0x00);
    EXPECT_EQ(hw().nvic().priority(mspm0::irq::UART0_INT), 0x40);

    // No interrupt line until its module enables it.
    EXPECT_EQ(hw().nvic().enabled_mask(), 0u);
    Motor_init();
    EXPECT_EQ(hw().nvic().enabled_mask(), 1u << mspm0::irq::TIMG14_INT);
    cmdlink_init();
    EXPECT_EQ(hw().nvic().enabled_mask(),
              (1u << mspm0::irq::TIMG14_INT) | (1u << mspm0::irq::UART0_INT));
}

// ---- frames ------------------------------------------------------------------------------

// Every frame starts a closing drive first; an accepted open or open-then-close
// then replaces it at once.
TEST_F(WholeFirmware, FramesAtRest) {
    struct Case {
        const char* name;
        uint8_t action;
        uint32_t check;
        MotorState_t state;
        bool pending;
    };
    const Case cases[] = {
        {"accepted open", 0, INSIDE, MOTOR_OPENING, false},
        {"accepted close", 1, INSIDE, MOTOR_CLOSING, false},
        {"accepted open-then-close", 2, INSIDE, MOTOR_OPENING, true},
        {"accepted unknown action", 3, INSIDE, MOTOR_CLOSING, false},
        {"rejected open", 0, LOWER, MOTOR_CLOSING, false},
        {"rejected open-then-close", 2, 0, MOTOR_CLOSING, false},
    };
    for (const auto& [r, c] : under_each_reading(cases)) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        boot();
        const size_t first = hw().trace().rows().size();
        send({c.action, b1(c.check), b2(c.check), b3(c.check)});
        EXPECT_EQ(keldra::host::motor_state(), c.state);
        EXPECT_EQ(keldra::host::motor_timer(), 30u);
        EXPECT_EQ(keldra::host::pending_close(), c.pending);
        const auto& rows = hw().trace().rows();
        ASSERT_GT(rows.size(), first);
        EXPECT_EQ(rows[first].lines, DRIVING_CLOSED) << "the frame closes first";
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// The receiver hands every action value on unchanged; only 0, 1 and 2 move.
TEST_F(WholeFirmware, EveryActionValue) {
    static std::vector<uint8_t> seen;
    seen.clear();
    boot();
    uart_set_rx_callback([](uint8_t action, uint32_t check) {
        seen.push_back(action);
        handle_uart_message(action, check);
    });
    for (unsigned action = 0; action < 256; action++) {
        SCOPED_TRACE(action);
        send({uint8_t(action), b1(INSIDE), b2(INSIDE), b3(INSIDE)});
        ASSERT_EQ(seen.size(), action + 1);
        EXPECT_EQ(seen.back(), action);
        const MotorState_t expected = action == 0 || action == 2 ? MOTOR_OPENING : MOTOR_CLOSING;
        EXPECT_EQ(keldra::host::motor_state(), expected);
        EXPECT_EQ(keldra::host::pending_close(), action == 2);
        keldra::host::pending_close() = false; // let the next frame start from a plain drive
    }
}

// A frame during the hold of an open-then-close closes at once unless accepted.
TEST_F(WholeFirmware, RejectedFrameDuringTheHoldCloses) {
    boot();
    send({2, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    run_for(1000 * MS);
    ASSERT_EQ(keldra::host::motor_state(), MOTOR_WAITING);
    send({0, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_CLOSING);
    EXPECT_EQ(lines(), DRIVING_CLOSED);
    run_for(400 * MS);
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_IDLE);
    EXPECT_FALSE(keldra::host::pending_close());
}

// The receive line's cases that the image's system test drives too
// (serial_line_cases.hpp), seen here as the frames the receiver hands on, the
// motor state and the bytes it holds.
namespace cases = keldra::line_cases;
namespace protocol = keldra::protocol;
static_assert(COMMAND_BAUD == cases::BAUD && FRAME_SILENCE_US * US == cases::SILENCE_LIMIT);

cases::Motion motion_of(MotorState_t s) {
    switch (s) {
    case MOTOR_OPENING:
        return cases::Motion::Opening;
    case MOTOR_WAITING:
        return cases::Motion::Waiting;
    case MOTOR_CLOSING:
        return cases::Motion::Closing;
    default:
        return cases::Motion::Idle;
    }
}

class Recovery : public WholeFirmware {
  public:
    static inline std::vector<cases::HandedOn> got;
    // Boots, records every frame the receiver hands on, sends the groups; returns
    // the end of the last stop bit.
    Cycle start_and_send(const std::vector<cases::Group>& groups) {
        got.clear();
        boot();
        uart_set_rx_callback([](uint8_t action, uint32_t check) {
            got.push_back({action, check});
            handle_uart_message(action, check);
        });
        return send_groups(groups);
    }
    Cycle send_groups(const std::vector<cases::Group>& groups) {
        Cycle end = hw().now();
        for (const cases::Group& g : groups)
            end = hw().sender().send(end + g.silence, g.bytes);
        return end;
    }
    // First row at or after `from` with the closing drive's lines.
    Cycle closing_from(Cycle from) {
        for (const auto& r : hw().trace().rows())
            if (r.cycle >= from && r.lines == DRIVING_CLOSED) return r.cycle;
        return keldra::board::NEVER;
    }
};

TEST_F(Recovery, SilenceEndsAPartialFrame) {
    for (const auto& [r, c] : under_each_reading(cases::silence_cases(INSIDE))) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        const Cycle end = start_and_send(c.groups);
        run_to(end + 25 * MS);
        EXPECT_EQ(got, c.handed_on);
        const bool opening = c.drives.back().direction == 'o';
        EXPECT_EQ(keldra::host::motor_state(), opening ? MOTOR_OPENING : MOTOR_CLOSING);
        EXPECT_EQ(keldra::native::receiver_held_bytes(), 0u)
            << "nothing held after the line fell silent";
        EXPECT_EQ(hw().uart().rx_level(), 0u);
        if (opening) {
            // The frame's last byte starts the movement, as a back-to-back one
            // does, once the receiver sees it.
            const Cycle seen = cases::lone_byte_seen_after(r);
            const auto& rows = hw().trace().rows();
            EXPECT_EQ(rows.back().lines, DRIVING_OPEN);
            EXPECT_LT(rows.back().cycle, end + seen + 50 * US);
        }
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

TEST_F(Recovery, ByteReportedAtTheDeadlineJoinsTheFrame) {
    for (const auto& [r, silence] : cases::deadline_sweep()) {
        SCOPED_TRACE(testing::Message() << r.key_value << ", silence " << silence << " cycles");
        fresh_board(reading(r.key_value));
        const Cycle end = start_and_send(cases::deadline_groups(INSIDE, silence));
        run_to(end + 25 * MS);
        EXPECT_EQ(got, cases::deadline_handed_on(INSIDE));
        EXPECT_EQ(keldra::host::motor_state(), MOTOR_CLOSING);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// The drop leaves pendingClose as it was and starts a fresh closing drive
// between the silence limit and FRAME_GIVE_UP_MS after the partial frame.
TEST_F(Recovery, DropInEachMotorState) {
    for (const auto& [r, c] : under_each_reading(cases::DROP_CASES)) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        const Cycle first_end = start_and_send({{0, protocol::frame_bytes(c.first, INSIDE)}});
        run_to(first_end + c.after);
        ASSERT_EQ(motion_of(keldra::host::motor_state()), c.before);
        const size_t frames = got.size();
        const Cycle end = send_groups({{0, cases::drop_partial(INSIDE)}});
        run_to(end + FRAME_SILENCE_US * US);
        EXPECT_EQ(keldra::native::receiver_held_bytes(), 2u) << "still held at the silence limit";
        const Cycle from = hw().now();
        run_to(end + FRAME_GIVE_UP_MS * MS);
        EXPECT_EQ(keldra::native::receiver_held_bytes(), 0u);
        EXPECT_EQ(keldra::host::motor_state(), MOTOR_CLOSING);
        EXPECT_EQ(keldra::host::pending_close(), c.pending_close);
        EXPECT_GE(keldra::host::motor_timer(), 28u) << "a fresh closing drive";
        if (c.before != cases::Motion::Closing) {
            EXPECT_NE(closing_from(from), keldra::board::NEVER);
        }
        EXPECT_EQ(got.size(), frames) << "nothing handed on";
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// The overrun case (serial_line_cases.hpp): nothing handed on, closing and
// nothing held once the receiver runs again, then the valid frame opens.
TEST_F(Recovery, OverrunDropsWhatTheFifoHolds) {
    for (const char* r : cases::OVERRUN_READINGS) {
        SCOPED_TRACE(r);
        fresh_board(reading(r));
        start_and_send({});
        const uint32_t uart_line = 1u << mspm0::irq::UART0_INT;
        hw().bus().write(mspm0::nvic::ICER, uart_line);
        const Cycle end = send_groups({{0, cases::overrun_burst(INSIDE)}});
        run_to(end + cases::OVERRUN_HELD_OFF);
        EXPECT_EQ(hw().uart().overruns(), cases::OVERRUN_LOST);
        hw().bus().write(mspm0::nvic::ISER, uart_line);
        run_for(1 * MS);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(keldra::host::motor_state(), MOTOR_CLOSING);
        EXPECT_EQ(keldra::native::receiver_held_bytes(), 0u);
        EXPECT_EQ(hw().uart().rx_level(), 0u);
        const std::vector<uint8_t> open = protocol::frame_bytes(protocol::OPEN, INSIDE);
        const Cycle frame_end = hw().sender().send(end + cases::OVERRUN_FRAME_AFTER, open);
        run_to(frame_end + 25 * MS);
        EXPECT_EQ(got, (std::vector<cases::HandedOn>{{protocol::OPEN, INSIDE}}));
        EXPECT_EQ(keldra::host::motor_state(), MOTOR_OPENING);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// With no callback frames are still read (four bytes each, grouping kept) and
// still close the mechanism.
TEST_F(WholeFirmware, NullCallbackStillConsumesFrames) {
    boot();
    uart_set_rx_callback(nullptr);
    send({0, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_CLOSING);
    EXPECT_EQ(hw().uart().rx_level(), 0u);
    uart_set_rx_callback(handle_uart_message);
    send({0, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(keldra::host::motor_state(), MOTOR_OPENING);
}

// check is formed most significant byte first and never exceeds 24 bits.
TEST_F(WholeFirmware, CheckByteOrder) {
    static std::vector<std::pair<uint8_t, uint32_t>> got;
    got.clear();
    boot();
    uart_set_rx_callback([](uint8_t action, uint32_t check) { got.push_back({action, check}); });
    send({7, 0xAB, 0x00, 0x00});
    send({8, 0x00, 0x00, 0xCD});
    send({9, 0xFF, 0xFF, 0xFF});
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {
        {7, 0xAB0000}, {8, 0xCD}, {9, 0xFFFFFF}};
    EXPECT_EQ(got, expected);
}

} // namespace

namespace {

using namespace keldra::test;

// Any byte stream, at any spacing: the module invariants hold after every
// burst, the lines match the state, the receiver hands on exactly the frames
// whose bytes came with no silence over the limit between them (as the fuzz
// target's reference framer groups them, told the limit exactly: the silences
// keep clear of 1.6 to 1.9 ms, where it lies under each reading), holds nothing
// once the line has been silent long enough, and no access misses the hardware.
TEST_F(WholeFirmware, RandomByteStreamsKeepTheInvariants) {
    static std::vector<std::pair<uint8_t, uint32_t>> got;
    // Silences either side of the limit, and long ones.
    const Cycle silences[] = {0, 0, 1000 * US, 1500 * US, 2000 * US, 3 * MS, 25 * MS};
    unsigned seeds[8];
    std::iota(std::begin(seeds), std::end(seeds), 1u);
    for (const auto& [r, seed] : under_each_reading(seeds)) {
        SCOPED_TRACE(seed);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        boot();
        got.clear();
        uart_set_rx_callback([](uint8_t action, uint32_t check) {
            got.push_back({action, check});
            handle_uart_message(action, check);
        });
        std::vector<std::pair<uint8_t, uint32_t>> expected;
        // A byte arrives at its stop bit, one character after it began: a gap
        // over the silence limit plus one character between arrivals drops.
        const Cycle character = 10 * keldra::board::CYCLES_PER_SECOND / COMMAND_BAUD;
        auto reference = keldra::fuzz::FrameReference::exact({LOWER, KELDRA_CHECK_WINDOW_WIDTH},
                                                             FRAME_SILENCE_US * US + character);
        std::mt19937 rng(seed);
        for (unsigned burst = 0; burst < 60; burst++) {
            std::vector<uint8_t> bytes(1 + rng() % 9);
            for (uint8_t& b : bytes)
                b = uint8_t(rng());
            // Half the bursts are frames inside the window, so every movement occurs.
            if (rng() % 2) {
                const uint32_t inside = LOWER + 1 + uint32_t(SPAN > 2 ? rng() % (SPAN - 2) : 0);
                const uint8_t frame[4] = {uint8_t(rng() % 4), uint8_t(inside >> 16),
                                          uint8_t(inside >> 8), uint8_t(inside)};
                bytes.assign(frame, frame + 4);
            }
            const Cycle start = hw().now();
            const Cycle end = hw().sender().send(start, bytes);
            for (size_t i = 0; i < bytes.size(); ++i) {
                const auto step = reference.on_byte({bytes[i], start + (i + 1) * character});
                if (step.frame) expected.push_back({step.frame->action, step.frame->check});
            }
            const unsigned pick = rng() % 8;
            const Cycle silence = pick < std::size(silences) ? silences[pick] : (rng() % 3000) * MS;
            run_to(end + silence);
            const unsigned held = keldra::native::receiver_held_bytes() + hw().uart().rx_level();
            if (silence < FRAME_SILENCE_US * US) {
                EXPECT_EQ(held, reference.held());
            } else {
                if (silence >= FRAME_GIVE_UP_MS * MS) {
                    EXPECT_EQ(held, 0u);
                }
                EXPECT_TRUE(held == 0 || held == reference.held());
            }

            switch (keldra::host::motor_state()) {
            case MOTOR_IDLE:
                EXPECT_EQ(keldra::host::motor_timer(), 0u);
                EXPECT_FALSE(keldra::host::pending_close());
                break;
            case MOTOR_WAITING:
                EXPECT_TRUE(keldra::host::pending_close());
                EXPECT_GE(keldra::host::motor_timer(), 1u);
                EXPECT_LE(keldra::host::motor_timer(), 500u);
                break;
            case MOTOR_OPENING:
            case MOTOR_CLOSING:
                EXPECT_GE(keldra::host::motor_timer(), 1u);
                EXPECT_LE(keldra::host::motor_timer(), 30u);
                break;
            default:
                ADD_FAILURE() << "state " << int(keldra::host::motor_state());
            }
            EXPECT_EQ(lines(), keldra::host::motor_state() == MOTOR_OPENING   ? DRIVING_OPEN
                               : keldra::host::motor_state() == MOTOR_CLOSING ? DRIVING_CLOSED
                                                                              : ALL_LOW);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(hw().uart().overruns(), 0u);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
        EXPECT_TRUE(hw().bus().unclaimed().empty());
    }
}

} // namespace
