// The whole firmware from reset on the board model: start-up timeline, the
// board configuration it leaves, and command frames through the UART model.
#include "whole_firmware.hpp"

#include "receiver_readings.hpp"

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
    EXPECT_GE(rows[1].cycle, START_UP_WAIT);
    EXPECT_EQ(rows[1].lines, ALL_LOW);
    EXPECT_EQ(rows[2].lines, DRIVING_CLOSED);
    EXPECT_EQ(rows[3].lines, ALL_LOW);
    const Cycle drive = rows[3].cycle - rows[2].cycle;
    EXPECT_GT(drive, 290 * MS);
    EXPECT_LE(drive, 300 * MS);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(motorState, MOTOR_IDLE);
    EXPECT_FALSE(hw().trace().first_violation().has_value());
    EXPECT_TRUE(hw().unclaimed().empty());
}

// Bytes on the line during the wait are not received, and later frames are
// grouped from the first byte after the receiver came up.
TEST_F(WholeFirmware, BytesDuringTheWaitAreNotReceived) {
    const std::vector<uint8_t> early = {0x00, b1(INSIDE), b2(INSIDE)};
    hw().sender().send(1000 * MS, early);
    boot();
    EXPECT_EQ(hw().uart_rx_level(), 0u);
    send({0x00, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(motorState, MOTOR_OPENING);
}

// The firmware's pin masks are the lines the board wires to the motor driver,
// and it gives UART0's receive function to the pin the sender is wired to.
TEST_F(WholeFirmware, PinsMatchTheBoardWiring) {
    namespace w = keldra::board::wiring;
    EXPECT_EQ(MOTOR_PIN_ENABLE, 1u << w::MOTOR_ENABLE_PIN);
    EXPECT_EQ(MOTOR_PIN_OPEN, 1u << w::MOTOR_OPEN_PIN);
    EXPECT_EQ(MOTOR_PIN_CLOSE, 1u << w::MOTOR_CLOSE_PIN);
    SYSCFG_DL_init();
    const uint32_t rx = hw().pincm(w::UART0_RX_PINCM);
    EXPECT_EQ(rx & mspm0::iomux::PF_MASK, mspm0::iomux::UART0_RX_PF);
    EXPECT_NE(rx & mspm0::iomux::INENA, 0u);
}

// SYSOSCCFG resets with FASTCPUEVENT (bit 17) set; the configuration changes
// FREQ alone and leaves bit 17 as it found it.
TEST_F(WholeFirmware, ClockConfigurationLeavesFastCpuEventAsFound) {
    const uint32_t sysosccfg = mspm0::sysctl::BASE + mspm0::sysctl::SYSOSCCFG;
    EXPECT_EQ(hw().read(sysosccfg), 0x00020000u) << "reset value";
    struct Case {
        uint32_t before, after;
    };
    for (const Case c : {Case{0x00020000u, 0x00020000u}, Case{0x00000000u, 0x00000000u},
                         Case{0x00020001u, 0x00020000u}}) {
        power_on();
        reset_module_state();
        hw().write(sysosccfg, c.before);
        SYSCFG_DL_init();
        EXPECT_EQ(hw().read(sysosccfg), c.after) << std::hex << "from 0x" << c.before;
    }
}

// Bit 19 of the unused pins' word 0xE0081 is HYSTEN: hysteresis on where the pin
// has it. The receive pin's word leaves it off.
TEST_F(WholeFirmware, UnusedPinsHaveHysteresisOn) {
    SYSCFG_DL_init();
    EXPECT_TRUE(hw().hysteresis_enabled(0)) << "PA0 (PINCM1), unused";
    EXPECT_FALSE(hw().hysteresis_enabled(keldra::board::wiring::UART0_RX_PINCM));
}

TEST_F(WholeFirmware, ConfigurationLeavesTheBoardAsDesigned) {
    std::vector<unsigned> pincm_writes;
    hw().on_access = [&](const BusAccess& a) {
        const uint32_t base = mspm0::iomux::BASE;
        if (a.write && a.addr >= base && a.addr < base + mspm0::iomux::BLOCK_SIZE)
            pincm_writes.push_back((a.addr - base) / 4);
    };
    SYSCFG_DL_init();
    hw().on_access = nullptr;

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
        EXPECT_EQ(hw().pincm(p.pincm - 1), p.word) << "PINCM" << p.pincm;
    const std::vector<unsigned> order = {29, 1, 12, 17, 18, 23, 24, 25, 26, 27, 28, 19, 3, 5, 7};
    EXPECT_EQ(pincm_writes, order);

    EXPECT_EQ(ALL_LOW, lines());
    EXPECT_EQ(hw().mclk_hz(), 24'000'000u);
    EXPECT_EQ(hw().bor_level(), 0u);
    EXPECT_EQ(hw().read(mspm0::uart::UART0_BASE + mspm0::uart::IBRD), 39u);
    EXPECT_EQ(hw().read(mspm0::uart::UART0_BASE + mspm0::uart::FBRD), 4u);
    EXPECT_DOUBLE_EQ(hw().uart_bit_cycles(), 625.0); // 38400 baud
    EXPECT_TRUE(hw().uart_receiving());
    EXPECT_EQ(hw().read(mspm0::timer::TIMG14_BASE + mspm0::timer::LOAD), 59999u);
    EXPECT_EQ(hw().read(mspm0::timer::TIMG14_BASE + mspm0::timer::CTRCTL) & 0x3Fu,
              uint32_t{DL_TIMER_TIMER_MODE_PERIODIC} | mspm0::timer::CTRCTL_EN);
    EXPECT_EQ(hw().timer_period(), 10 * MS);
    EXPECT_EQ(hw().timer_next_zero(), hw().now() + 10 * MS - 4) << "LOAD counts after the start";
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
        EXPECT_EQ(motorState, c.state);
        EXPECT_EQ(motorTimer, 30u);
        EXPECT_EQ(pendingClose, c.pending);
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
        EXPECT_EQ(motorState, expected);
        EXPECT_EQ(pendingClose, action == 2);
        pendingClose = false; // let the next frame start from a plain drive
    }
}

// A frame during the hold of an open-then-close closes at once unless accepted.
TEST_F(WholeFirmware, RejectedFrameDuringTheHoldCloses) {
    boot();
    send({2, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    run_for(1000 * MS);
    ASSERT_EQ(motorState, MOTOR_WAITING);
    send({0, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(motorState, MOTOR_CLOSING);
    EXPECT_EQ(lines(), DRIVING_CLOSED);
    run_for(400 * MS);
    EXPECT_EQ(motorState, MOTOR_IDLE);
    EXPECT_FALSE(pendingClose);
}

// Frames are four bytes with no silence over FRAME_SILENCE_US between them. A
// partial frame on a silent line is dropped, with a closing drive, at the latest
// FRAME_GIVE_UP_MS after its last byte; the next byte starts a new frame.
constexpr Cycle US = MS / 1000;
struct Group {
    Cycle silence; // before the group, after the previous group's last stop bit
    std::vector<uint8_t> bytes;
};
using Frames = std::vector<std::pair<uint8_t, uint32_t>>;
std::vector<uint8_t> open_frame() { return {0, b1(INSIDE), b2(INSIDE), b3(INSIDE)}; }
std::vector<uint8_t> close_frame() { return {1, b1(INSIDE), b2(INSIDE), b3(INSIDE)}; }
std::vector<Group> spaced(const std::vector<uint8_t>& bytes, Cycle silence) {
    std::vector<Group> g;
    for (const uint8_t b : bytes)
        g.push_back({silence, {b}});
    return g;
}

constexpr Cycle RX_TIMEOUT = Cycle{mspm0::uart::RXTOSEL_MAX_BITS} * 1'000'000 * US / COMMAND_BAUD;

class Recovery : public WholeFirmware {
  public:
    static inline Frames got;
    // Boots, records every frame the receiver hands on, sends the groups; returns
    // the end of the last stop bit.
    Cycle start_and_send(const std::vector<Group>& groups) {
        got.clear();
        boot();
        uart_set_rx_callback([](uint8_t action, uint32_t check) {
            got.push_back({action, check});
            handle_uart_message(action, check);
        });
        return send_groups(groups);
    }
    Cycle send_groups(const std::vector<Group>& groups) {
        Cycle end = hw().now();
        for (const Group& g : groups)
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
    const Frames open = {{0, INSIDE}}, close = {{1, INSIDE}};
    std::vector<Group> stray = {{0, {0xFF}}};
    for (int i = 0; i < 3; i++)
        stray.push_back({100 * MS, open_frame()});
    const struct {
        const char* what;
        std::vector<Group> groups;
        Frames frames;
        MotorState_t state;
    } cases[] = {
        {"a stray byte before three open frames",
         stray,
         {open[0], open[0], open[0]},
         MOTOR_OPENING},
        {"a lost last byte, then a close frame",
         {{0, {0, b1(INSIDE), b2(INSIDE)}}, {50 * MS, close_frame()}},
         close,
         MOTOR_CLOSING},
        {"a partial frame, silence, one byte, silence, a frame",
         {{0, {0, b1(INSIDE), b2(INSIDE)}}, {1000 * MS, {1}}, {1000 * MS, open_frame()}},
         open,
         MOTOR_OPENING},
        {"bytes 1.5 ms apart are one frame", spaced(open_frame(), 1500 * US), open, MOTOR_OPENING},
        {"bytes 2 ms apart are no frame", spaced(open_frame(), 2000 * US), {}, MOTOR_CLOSING},
        // Where the receive timeout starts counting moves the limit by less than this.
        {"bytes 1.6 ms apart are one frame", spaced(open_frame(), 1600 * US), open, MOTOR_OPENING},
        {"bytes 1.9 ms apart are no frame", spaced(open_frame(), 1900 * US), {}, MOTOR_CLOSING},
        {"a fifth byte back to back is dropped",
         {{0, {1, b1(INSIDE), b2(INSIDE), b3(INSIDE), 0}}},
         close,
         MOTOR_CLOSING},
    };
    for (const auto& [r, c] : under_each_reading(cases)) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        const Cycle end = start_and_send(c.groups);
        run_to(end + 25 * MS);
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(motorState, c.state);
        EXPECT_EQ(uart_rx_index, 0u) << "nothing held after the line fell silent";
        EXPECT_EQ(hw().uart_rx_level(), 0u);
        if (c.state == MOTOR_OPENING) {
            // The frame's last byte starts the movement, as a back-to-back one
            // does, once the receiver sees it.
            const Cycle seen = r.lone_byte_at_once ? 0 : RX_TIMEOUT;
            const auto& rows = hw().trace().rows();
            EXPECT_EQ(rows.back().lines, DRIVING_OPEN);
            EXPECT_LT(rows.back().cycle, end + seen + 50 * US);
        }
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// A byte that begins inside the limit but is reported (the receive timeout, 15 bit
// periods of a quiet line) at the very moment the held part's deadline falls due
// joins the frame: the deadline is stale once the byte is in, and stays so for
// the next frame's bytes. The deadline after a timeout takes it to report 10.25
// bit periods after the byte's arrival (the middle of its two readings), so the
// two coincide at that much less than the limit whichever reading holds. Swept
// around that silence, under each reading in which the timeout reports lone bytes.
TEST_F(Recovery, ByteReportedAtTheDeadlineJoinsTheFrame) {
    const Cycle report = 41 * 1'000'000 * US / (4 * COMMAND_BAUD);
    const Cycle meet = FRAME_SILENCE_US * US - report;
    std::vector<Cycle> silences;
    for (Cycle silence = meet - 8 * US; silence <= meet + 8 * US; silence += US / 2)
        silences.push_back(silence);
    for (const auto& [r, silence] : under_each_reading(silences)) {
        if (std::string_view(r.key_value) == "rx-early-level=1") continue; // no timeout here
        SCOPED_TRACE(testing::Message() << r.key_value << ", silence " << silence << " cycles");
        fresh_board(reading(r.key_value));
        std::vector<Group> groups = spaced(close_frame(), silence);
        groups.push_back({100 * MS, {0}});
        for (const Group& g : spaced({b1(INSIDE), b2(INSIDE), b3(INSIDE)}, 1000 * US))
            groups.push_back(g);
        const Cycle end = start_and_send(groups);
        run_to(end + 25 * MS);
        EXPECT_EQ(got, (Frames{{1, INSIDE}, {0, INSIDE}}));
        EXPECT_EQ(motorState, MOTOR_OPENING);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// A dropped partial frame starts the closing drive in every state, between the
// silence limit and FRAME_GIVE_UP_MS after its last byte; pendingClose is left.
TEST_F(Recovery, DropInEachMotorState) {
    const struct {
        const char* what;
        std::vector<uint8_t> first; // at rest
        Cycle after;                // the partial frame comes this much later
        MotorState_t before;
        bool pending;
    } cases[] = {
        {"idle", close_frame(), 1000 * MS, MOTOR_IDLE, false},
        {"opening", {2, b1(INSIDE), b2(INSIDE), b3(INSIDE)}, 100 * MS, MOTOR_OPENING, true},
        {"waiting", {2, b1(INSIDE), b2(INSIDE), b3(INSIDE)}, 2000 * MS, MOTOR_WAITING, true},
        {"closing", {2, b1(INSIDE), b2(INSIDE), b3(INSIDE)}, 5450 * MS, MOTOR_CLOSING, true},
    };
    for (const auto& [r, c] : under_each_reading(cases)) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(r.key_value);
        fresh_board(reading(r.key_value));
        const Cycle first_end = start_and_send({{0, c.first}});
        run_to(first_end + c.after);
        ASSERT_EQ(motorState, c.before);
        const size_t frames = got.size();
        const Cycle end = send_groups({{0, {0, b1(INSIDE)}}});
        run_to(end + FRAME_SILENCE_US * US);
        EXPECT_EQ(uart_rx_index, 2u) << "still held at the silence limit";
        const Cycle from = hw().now();
        run_to(end + FRAME_GIVE_UP_MS * MS);
        EXPECT_EQ(uart_rx_index, 0u);
        EXPECT_EQ(motorState, MOTOR_CLOSING);
        EXPECT_EQ(pendingClose, c.pending);
        EXPECT_GE(motorTimer, 28u) << "a fresh closing drive";
        if (c.before != MOTOR_CLOSING) {
            EXPECT_NE(closing_from(from), keldra::board::NEVER);
        }
        EXPECT_EQ(got.size(), frames) << "nothing handed on";
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// Six bytes back to back while the receiver is held off overrun the FIFO: what it
// holds then is dropped with a closing drive, whichever byte the overrun lost,
// even when those are a whole frame; a valid frame afterwards is taken as sent.
TEST_F(Recovery, OverrunDropsWhatTheFifoHolds) {
    std::vector<uint8_t> burst = open_frame();
    burst.insert(burst.end(), {0, b1(INSIDE)});
    for (const char* r : {"overrun-loses=oldest", "overrun-loses=incoming"}) {
        SCOPED_TRACE(r);
        fresh_board(reading(r));
        start_and_send({});
        const uint32_t uart_line = 1u << mspm0::irq::UART0_INT;
        hw().write(mspm0::nvic::ICER, uart_line);
        const Cycle end = send_groups({{0, burst}});
        run_to(end + 5 * MS);
        EXPECT_EQ(hw().uart_overruns(), 2u);
        hw().write(mspm0::nvic::ISER, uart_line);
        run_for(1 * MS);
        EXPECT_EQ(got, Frames{});
        EXPECT_EQ(motorState, MOTOR_CLOSING);
        EXPECT_EQ(uart_rx_index, 0u);
        EXPECT_EQ(hw().uart_rx_level(), 0u);
        run_to(send_groups({{50 * MS, open_frame()}}) + 25 * MS);
        EXPECT_EQ(got, (Frames{{0, INSIDE}}));
        EXPECT_EQ(motorState, MOTOR_OPENING);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
    }
}

// With no callback frames are still read (four bytes each, grouping kept) and
// still close the mechanism.
TEST_F(WholeFirmware, NullCallbackStillConsumesFrames) {
    boot();
    uart_set_rx_callback(nullptr);
    send({0, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(motorState, MOTOR_CLOSING);
    EXPECT_EQ(hw().uart_rx_level(), 0u);
    uart_set_rx_callback(handle_uart_message);
    send({0, b1(INSIDE), b2(INSIDE), b3(INSIDE)});
    EXPECT_EQ(motorState, MOTOR_OPENING);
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
// whose bytes came with no silence over the limit between them (as a reference
// framer groups them), holds nothing once the line has been silent long enough,
// and no access misses the hardware.
TEST_F(WholeFirmware, RandomByteStreamsKeepTheInvariants) {
    static std::vector<std::pair<uint8_t, uint32_t>> got;
    constexpr Cycle US = MS / 1000;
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
        std::vector<uint8_t> partial; // the reference framer's current frame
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
            for (const uint8_t b : bytes) {
                partial.push_back(b);
                if (partial.size() == 4) {
                    expected.push_back(
                        {partial[0], uint32_t{partial[1]} << 16 | partial[2] << 8 | partial[3]});
                    partial.clear();
                }
            }
            const Cycle end = hw().sender().send(hw().now(), bytes);
            const unsigned pick = rng() % 8;
            const Cycle silence = pick < std::size(silences) ? silences[pick] : (rng() % 3000) * MS;
            run_to(end + silence);
            const unsigned held = uart_rx_index + hw().uart_rx_level();
            if (silence < FRAME_SILENCE_US * US) {
                EXPECT_EQ(held, partial.size());
            } else {
                if (silence >= FRAME_GIVE_UP_MS * MS) {
                    EXPECT_EQ(held, 0u);
                }
                EXPECT_TRUE(held == 0 || held == partial.size());
                partial.clear();
            }

            switch (motorState) {
            case MOTOR_IDLE:
                EXPECT_EQ(motorTimer, 0u);
                EXPECT_FALSE(pendingClose);
                break;
            case MOTOR_WAITING:
                EXPECT_TRUE(pendingClose);
                EXPECT_GE(motorTimer, 1u);
                EXPECT_LE(motorTimer, 500u);
                break;
            case MOTOR_OPENING:
            case MOTOR_CLOSING:
                EXPECT_GE(motorTimer, 1u);
                EXPECT_LE(motorTimer, 30u);
                break;
            default:
                ADD_FAILURE() << "state " << int(motorState);
            }
            EXPECT_EQ(lines(), motorState == MOTOR_OPENING   ? DRIVING_OPEN
                               : motorState == MOTOR_CLOSING ? DRIVING_CLOSED
                                                             : ALL_LOW);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(hw().uart_overruns(), 0u);
        EXPECT_FALSE(hw().trace().first_violation().has_value());
        EXPECT_TRUE(hw().unclaimed().empty());
    }
}

} // namespace
