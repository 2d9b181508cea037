// SPDX-License-Identifier: MIT
// The receive line on the real image: the line cases the native runner drives
// too (serial_line_cases.hpp) seen as drives under each reading of the UART, a
// sender at the wrong baud can at most close, and frames back to back at line
// rate.
#include "support/firmware.hpp"

#include "mspm0c110x_regs.h"
#include "receiver_readings.hpp"
#include "serial_line_cases.hpp"

#include <string>

namespace keldra::systest {
namespace {

namespace cases = line_cases;
using test::reading;
using test::under_each_reading;

// Sends each group after its silence, from AT_REST on; returns the last stop bit's end.
Cycle send_groups(Firmware& fw, const std::vector<cases::Group>& groups) {
    Cycle end = AT_REST;
    for (const cases::Group& g : groups)
        end = fw.board.sender().send(end + g.silence, g.bytes);
    return end;
}

TEST(SerialLine, SilenceEndsAPartialFrame) {
    for (const auto& [r, k] : under_each_reading(cases::silence_cases(ACCEPTED))) {
        Firmware fw(reading(r.key_value));
        const Cycle end = send_groups(fw, k.groups);
        fw.run(end + seconds(1));
        const auto d = fw.drives_from(AT_REST);
        const std::string what = std::string(k.what) + " (" + r.key_value + ")";
        expect_drives(d, k.drives, what);
        if (k.drives.back().direction == 'o') {
            // The UART takes a character at its stop bit's centre, half a bit before
            // `end`; the receiver sees it then, or when the timeout reports it.
            EXPECT_LT(d.back().start, end + cases::lone_byte_seen_after(r) + us(50))
                << what << ": opens as the last byte ends";
        }
        EXPECT_EQ(fw.board.uart().rx_level(), 0u) << what;
        const uint32_t held = fw.address_of("uart_rx_index");
        EXPECT_EQ(fw.emu.read_word(held & ~3u) >> 8 * (held & 3u) & 0xFFu, 0u)
            << what << ": nothing held";
        EXPECT_EQ(fw.board.uart().overruns(), 0u) << what;
        EXPECT_FALSE(fw.board.trace().first_violation()) << what;
    }
}

TEST(SerialLine, ByteReportedAtTheDeadlineJoinsTheFrame) {
    for (const auto& [r, silence] : cases::deadline_sweep()) {
        Firmware fw(reading(r.key_value));
        const Cycle end = send_groups(fw, cases::deadline_groups(ACCEPTED, silence));
        fw.run(end + seconds(1));
        const std::string what =
            "silence " + std::to_string(silence) + " cycles (" + r.key_value + ")";
        expect_drives(fw.drives_from(AT_REST), cases::DEADLINE_DRIVES, what);
        EXPECT_FALSE(fw.board.trace().first_violation()) << what;
    }
}

TEST(SerialLine, DropInEachMotorState) {
    for (const auto& [r, k] : under_each_reading(cases::DROP_CASES)) {
        Firmware fw(reading(r.key_value));
        fw.send(AT_REST, frame(k.first, ACCEPTED));
        const Cycle end = fw.board.sender().send(AT_REST + k.after, cases::drop_partial(ACCEPTED));
        fw.run(end + ms(40));
        const std::string what = std::string(k.what) + " (" + r.key_value + ")";
        if (k.before == cases::Motion::Closing) {
            // Already closing: the drop restarts the drive, which ends that much later.
            fw.run(end + ms(400));
            const auto all = fw.drives_from(AT_REST);
            ASSERT_FALSE(all.empty()) << what;
            EXPECT_EQ(all.back().direction, 'c') << what;
            EXPECT_GT(all.back().end, end + cases::SILENCE_LIMIT + DRIVE_MIN) << what;
            EXPECT_LE(all.back().end, end + ms(20) + DRIVE_MAX) << what;
        } else {
            const auto d = fw.drives_from(end);
            ASSERT_EQ(d.size(), 1u) << what;
            EXPECT_EQ(d[0].direction, 'c') << what;
            EXPECT_GT(d[0].start - end, cases::SILENCE_LIMIT) << what;
            EXPECT_LE(d[0].start - end, ms(20)) << what;
        }
        EXPECT_FALSE(fw.board.trace().first_violation()) << what;
    }
}

// The overrun case (serial_line_cases.hpp), the receiver held off by masking its
// interrupt line: the drop's closing drive, then the valid frame's opening one.
TEST(SerialLine, OverrunDropsWhatTheFifoHolds) {
    for (const char* r : cases::OVERRUN_READINGS) {
        Firmware fw(reading(r));
        fw.run(AT_REST);
        const uint32_t uart_line = 1u << mspm0::irq::UART0_INT;
        fw.board.bus().write(mspm0::nvic::ICER, uart_line);
        const Cycle end = fw.board.sender().send(AT_REST, cases::overrun_burst(ACCEPTED));
        fw.run(end + cases::OVERRUN_HELD_OFF);
        EXPECT_EQ(fw.board.uart().overruns(), cases::OVERRUN_LOST) << r;
        fw.board.bus().write(mspm0::nvic::ISER, uart_line);
        fw.send(end + cases::OVERRUN_FRAME_AFTER, frame(OPEN, ACCEPTED));
        fw.run(end + seconds(1));
        expect_drives(fw.drives_from(AT_REST), cases::OVERRUN_DRIVES, r);
        EXPECT_EQ(fw.board.uart().rx_level(), 0u) << r;
        EXPECT_FALSE(fw.board.trace().first_violation()) << r;
    }
}

TEST(SerialLine, WrongBaudAtMostCloses) {
    for (const uint32_t baud : {2400u, 9600u, 19200u, 57600u, 115200u, 230400u}) {
        Firmware fw;
        fw.board.sender().set_baud(baud);
        std::vector<uint8_t> burst;
        for (int i = 0; i < 16; ++i)
            for (const uint8_t action : {OPEN, OPEN_THEN_CLOSE})
                for (const uint8_t x : frame(action, ACCEPTED))
                    burst.push_back(x);
        fw.send(AT_REST, burst);
        fw.run(AT_REST + seconds(2));
        EXPECT_FALSE(fw.emu.fault()) << baud;
        for (const Drive& d : fw.drives_from(AT_REST))
            EXPECT_EQ(d.direction, 'c') << baud << " Bd opened at cycle " << d.start;
        EXPECT_FALSE(fw.board.trace().first_violation()) << baud;
    }
}

TEST(SerialLine, FramesBackToBackForTenSeconds) {
    // Alternating open and close frames at 38400 Bd: 960 frames a second.
    constexpr size_t FRAMES = 9600;
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < FRAMES; ++i)
        for (const uint8_t x : frame(i % 2 ? CLOSE : OPEN, ACCEPTED))
            burst.push_back(x);
    Firmware fw;
    fw.send(AT_REST, burst);
    const Cycle end = AT_REST + FRAMES * FRAME;
    fw.run(end + seconds(1));

    const emulator::RunStats s = fw.emu.stats();
    const auto* uart = handler(s, "UART0_IRQHandler");
    ASSERT_TRUE(uart);
    EXPECT_EQ(uart->entries, FRAMES) << "one interrupt per frame";
    EXPECT_EQ(fw.board.uart().overruns(), 0u);
    EXPECT_EQ(fw.board.uart().frame_errors(), 0u);
    EXPECT_LT(uart->max_cycles, FRAME / 4) << "the handler keeps up with the line";
    // Every open frame reverses the drive: one open drive per open frame.
    const auto d = fw.drives_from(AT_REST);
    EXPECT_EQ(std::count_if(d.begin(), d.end(), [](const Drive& x) { return x.direction == 'o'; }),
              FRAMES / 2);
    // The last frame is a close: the mechanism ends closing, then rests.
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back().direction, 'c');
    EXPECT_LE(d.back().end, end + DRIVE_MAX + ms(1));
    EXPECT_FALSE(fw.board.trace().first_violation());
}

} // namespace
} // namespace keldra::systest
