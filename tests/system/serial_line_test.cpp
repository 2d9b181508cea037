// The receive line on the real image: silence ends a partial frame, a sender
// at the wrong baud can at most close, and frames back to back at line rate.
#include "support/firmware.hpp"

#include "mspm0c110x_regs.h"

#include <string>

namespace keldra::systest {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

// A frame is four bytes with no silence over 1.75 ms between them; a partial
// frame on a silent line is dropped with a closing drive, and the next byte
// starts a new frame. Each case: byte groups with the silence before each.
TEST(SerialLine, SilenceEndsAPartialFrame) {
    const uint8_t a = ACCEPTED >> 16, b = uint8_t(ACCEPTED >> 8), c = uint8_t(ACCEPTED);
    struct Group {
        Cycle silence;
        std::vector<uint8_t> bytes;
    };
    auto spaced = [](const std::vector<uint8_t>& v, Cycle silence) {
        std::vector<Group> g;
        for (const uint8_t x : v)
            g.push_back({silence, {x}});
        return g;
    };
    std::vector<Group> stray = {{0, {0xFF}}};
    for (int i = 0; i < 3; i++)
        stray.push_back({ms(400), frame(OPEN, ACCEPTED)});
    const std::vector<ExpectedDrive> open = {MOMENTARY_CLOSE, OPENING};
    const struct {
        const char* what;
        std::vector<Group> groups;
        std::vector<ExpectedDrive> drives;
    } cases[] = {
        // The stray byte's drop closes; each frame then opens (the third is
        // still opening at the end of the run).
        {"a stray byte before three open frames",
         stray,
         {{'c', ms(290), ms(410)},
          MOMENTARY_CLOSE,
          {'o', ms(290), ms(410)},
          MOMENTARY_CLOSE,
          {'o', ms(290), ms(410)},
          MOMENTARY_CLOSE,
          OPENING}},
        // Dropped, then the close frame restarts the closing drive: one drive.
        {"a lost last byte, then a close frame",
         {{0, bytes({OPEN, a, b})}, {ms(50), frame(CLOSE, ACCEPTED)}},
         {{'c', ms(325), ms(355)}}},
        {"a partial frame, silence, one byte, silence, a frame",
         {{0, bytes({OPEN, a, b})},
          {seconds(1), bytes({CLOSE})},
          {seconds(1), frame(OPEN, ACCEPTED)}},
         {CLOSING, CLOSING, MOMENTARY_CLOSE, OPENING}},
        {"bytes 1.5 ms apart are one frame", spaced(frame(OPEN, ACCEPTED), us(1500)), open},
        // Each byte is dropped alone: the first drop closes, the others keep it going.
        {"bytes 2 ms apart are no frame",
         spaced(frame(OPEN, ACCEPTED), us(2000)),
         {{'c', ms(300), ms(330)}}},
        // The drop restarts the closing drive within 20 ms: one drive.
        {"a fifth byte back to back is dropped",
         {{0, bytes({CLOSE, a, b, c, OPEN})}},
         {{'c', DRIVE_MIN, ms(325)}}},
    };
    for (const auto& k : cases) {
        Firmware fw;
        Cycle end = AT_REST;
        for (const Group& g : k.groups)
            end = fw.board.sender().send(end + g.silence, g.bytes);
        fw.run(end + seconds(1));
        const auto d = fw.drives_from(AT_REST);
        expect_drives(d, k.drives, k.what);
        if (k.drives.back().direction == 'o') {
            // The UART takes a character at its stop bit's centre, half a bit before `end`.
            EXPECT_LT(d.back().start, end + us(50)) << k.what << ": opens as the last byte ends";
        }
        EXPECT_EQ(fw.board.uart_rx_level(), 0u) << k.what;
        const uint32_t held = fw.address_of("_ZL13uart_rx_index");
        EXPECT_EQ(fw.emu.read_word(held & ~3u) >> 8 * (held & 3u) & 0xFFu, 0u)
            << k.what << ": nothing held";
        EXPECT_EQ(fw.board.uart_overruns(), 0u) << k.what;
        EXPECT_FALSE(fw.board.trace().first_violation()) << k.what;
    }
}

// A byte that began in time but is reported (the receive timeout, 15 bit periods
// of a quiet line) at the instant the held part's deadline falls due still joins
// the frame. Swept around the silence at which the two meet.
TEST(SerialLine, ByteReportedAtTheDeadlineJoinsTheFrame) {
    const Cycle rx_timeout = Cycle{mspm0::uart::RXTOSEL_MAX_BITS} * seconds(1) / 38400;
    const Cycle meet = us(1750) - rx_timeout;
    for (Cycle silence = meet - us(8); silence <= meet + us(8); silence += us(1) / 2) {
        Firmware fw;
        Cycle end = AT_REST;
        for (const uint8_t x : frame(OPEN, ACCEPTED))
            end = fw.board.sender().send(end + silence, bytes({x}));
        fw.run(end + seconds(1));
        const std::string what = "silence " + std::to_string(silence) + " cycles";
        expect_drives(fw.drives_from(AT_REST), {MOMENTARY_CLOSE, OPENING}, what.c_str());
        EXPECT_FALSE(fw.board.trace().first_violation()) << what;
    }
}

// The drop starts the closing drive in every motor state, after more than the
// silence limit and at the latest 20 ms after the partial frame's last byte.
TEST(SerialLine, DropInEachMotorState) {
    const struct {
        const char* what;
        uint8_t first; // at rest
        Cycle after;
    } cases[] = {
        {"idle", CLOSE, seconds(1)},
        {"opening", OPEN_THEN_CLOSE, ms(100)},
        {"waiting", OPEN_THEN_CLOSE, seconds(2)},
        {"closing", OPEN_THEN_CLOSE, ms(5450)},
    };
    for (const auto& k : cases) {
        Firmware fw;
        fw.send(AT_REST, frame(k.first, ACCEPTED));
        const Cycle end = fw.board.sender().send(AT_REST + k.after, bytes({OPEN, 0x12}));
        fw.run(end + ms(40));
        if (std::string(k.what) == "closing") {
            // Already closing: the drop restarts the drive, which ends that much later.
            fw.run(end + ms(400));
            const auto all = fw.drives_from(AT_REST);
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.back().direction, 'c');
            EXPECT_GT(all.back().end, end + us(1750) + DRIVE_MIN);
            EXPECT_LE(all.back().end, end + ms(20) + DRIVE_MAX);
        } else {
            const auto d = fw.drives_from(end);
            ASSERT_EQ(d.size(), 1u) << k.what;
            EXPECT_EQ(d[0].direction, 'c') << k.what;
            EXPECT_GT(d[0].start - end, us(1750)) << k.what;
            EXPECT_LE(d[0].start - end, ms(20)) << k.what;
        }
        EXPECT_FALSE(fw.board.trace().first_violation()) << k.what;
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
    EXPECT_EQ(fw.board.uart_overruns(), 0u);
    EXPECT_EQ(fw.board.uart_frame_errors(), 0u);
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
