// The receive line on the real image: frames are counted in fours, a sender
// at the wrong baud can at most close, and frames back to back at line rate.
#include "support/firmware.hpp"

namespace keldra::systest {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

TEST(SerialLine, BurstsAreFramedInFours) {
    const uint8_t a = ACCEPTED >> 16, b = uint8_t(ACCEPTED >> 8), c = uint8_t(ACCEPTED);
    const struct {
        const char* what;
        std::vector<uint8_t> first, later;
        std::vector<ExpectedDrive> first_drives, later_drives;
    } cases[] = {
        // Three bytes raise no interrupt; the next three complete a frame
        // whose action is the first burst's first byte.
        {"3-byte burst", bytes({OPEN, a, b}), bytes({c, 0, 0}), {}, {MOMENTARY_CLOSE, OPENING}},
        // The fifth byte waits in the FIFO and leads the next frame.
        {"5-byte burst",
         bytes({CLOSE, a, b, c, OPEN}),
         bytes({a, b, c, 0}),
         {CLOSING},
         {MOMENTARY_CLOSE, OPENING}},
    };
    for (const auto& k : cases) {
        Firmware fw;
        fw.send(AT_REST, k.first);
        fw.send(AT_REST + seconds(1), k.later);
        fw.run(AT_REST + seconds(2));
        expect_drives(fw.drives_from(AT_REST, AT_REST + seconds(1)), k.first_drives, k.what);
        expect_drives(fw.drives_from(AT_REST + seconds(1)), k.later_drives,
                      std::string(k.what) + ", then more bytes");
        EXPECT_EQ(fw.board.uart_overruns(), 0u);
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
