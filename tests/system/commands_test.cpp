// SPDX-License-Identifier: MIT
// Command frames on the real image: each action from rest, the check window,
// and a second frame in each state of a movement.
#include "support/firmware.hpp"

namespace keldra::systest {
namespace {

const std::vector<ExpectedDrive> OPEN_THEN_CLOSE_DRIVES = {MOMENTARY_CLOSE, OPENING, HELD_CLOSING};

TEST(Commands, EachActionFromRest) {
    const struct {
        const char* what;
        uint8_t action;
        std::vector<ExpectedDrive> drives;
    } cases[] = {
        {"open", OPEN, {MOMENTARY_CLOSE, OPENING}},
        {"close", CLOSE, {CLOSING}},
        {"open-then-close", OPEN_THEN_CLOSE, OPEN_THEN_CLOSE_DRIVES},
    };
    for (const auto& c : cases) {
        Firmware fw;
        fw.send(AT_REST, frame(c.action, ACCEPTED));
        fw.run(AT_REST + seconds(6));
        const std::vector<Drive> d = fw.drives_from(AT_REST);
        expect_drives(d, c.drives, c.what);
        // The first drive starts as the last byte arrives.
        EXPECT_LT(d.at(0).start - AT_REST, FRAME + us(20)) << c.what;
        if (c.action == OPEN_THEN_CLOSE) {
            // The hold starts and ends on a tick: 500 ticks.
            EXPECT_NEAR(double(d.at(2).start - d.at(1).end), double(seconds(5)), double(us(5)));
        }
        EXPECT_FALSE(fw.board.trace().first_violation()) << c.what;
    }
}

TEST(Commands, OnlyChecksInsideTheWindowAreCarriedOut) {
    const struct {
        uint8_t action;
        uint32_t check;
        bool carried_out;
    } cases[] = {
        {OPEN, COMPARATOR, false},
        {OPEN, COMPARATOR + 1, true},
        {OPEN, COMPARATOR + WINDOW_WIDTH - 1, true},
        {OPEN, COMPARATOR + WINDOW_WIDTH, false},
        {OPEN, 0x000000, false},
        {OPEN, 0xFFFFFF, false},
        {3, ACCEPTED, false},
        {0xFF, ACCEPTED, false},
    };
    // One frame a second: each movement is over before the next frame.
    Firmware fw;
    for (size_t i = 0; i < std::size(cases); ++i)
        fw.send(AT_REST + seconds(i), frame(cases[i].action, cases[i].check));
    fw.run(AT_REST + seconds(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto d = fw.drives_from(AT_REST + seconds(i), AT_REST + seconds(i + 1));
        char what[64];
        std::snprintf(what, sizeof what, "action %u check 0x%06x", c.action, c.check);
        if (c.carried_out)
            expect_drives(d, {MOMENTARY_CLOSE, OPENING}, what);
        else
            expect_drives(d, {CLOSING}, what); // every frame closes first
    }
}

TEST(Commands, SecondFrameInEachState) {
    // The first frame is an open-then-close (or an open) at AT_REST: opening
    // for 300 ms, waiting 5 s, closing 300 ms, then idle.
    const struct {
        const char* what;
        uint8_t first;
        Cycle after;
        std::vector<uint8_t> second;
        std::vector<ExpectedDrive> then;
    } cases[] = {
        {"close while opening", OPEN_THEN_CLOSE, ms(100), frame(CLOSE, ACCEPTED), {CLOSING}},
        {"open while opening restarts it",
         OPEN,
         ms(100),
         frame(OPEN, ACCEPTED),
         {MOMENTARY_CLOSE, OPENING}},
        {"rejected while waiting closes", OPEN_THEN_CLOSE, seconds(2), frame(OPEN, 0), {CLOSING}},
        {"open while waiting keeps the pending close", OPEN_THEN_CLOSE, seconds(2),
         frame(OPEN, ACCEPTED), OPEN_THEN_CLOSE_DRIVES},
        // Already closing: the frame's closing drive changes no line.
        {"open-then-close while closing",
         OPEN_THEN_CLOSE,
         ms(5500),
         frame(OPEN_THEN_CLOSE, ACCEPTED),
         {OPENING, HELD_CLOSING}},
        {"close when idle", OPEN_THEN_CLOSE, seconds(6), frame(CLOSE, ACCEPTED), {CLOSING}},
    };
    for (const auto& c : cases) {
        Firmware fw;
        fw.send(AT_REST, frame(c.first, ACCEPTED));
        const Cycle second = AT_REST + c.after;
        fw.send(second, c.second);
        fw.run(second + seconds(6));
        expect_drives(fw.drives_from(second), c.then, c.what);
        EXPECT_FALSE(fw.board.trace().first_violation()) << c.what;
    }
}

// A frame sent in two parts, the second part's start stepped across the windows
// where the last byte once waited for the receive timeout (a byte that entered
// the FIFO just before the receiver set its new threshold): the frame is taken
// as its last byte arrives, under either reading of where the timeout counts from.
TEST(Commands, AFrameInTwoPartsIsTakenAsItsLastByteArrives) {
    using From = board::Readings::TimeoutFrom;
    const std::vector<uint8_t> whole = frame(OPEN, ACCEPTED);
    const struct {
        From from;
        size_t first;           // bytes in the first part
        Cycle gap_from, gap_to; // its last stop bit to the second part's start bit
    } splits[] = {
        {From::StopBit, 1, 32670, 32716},
        {From::StopBit, 2, 38920, 38966},
        {From::StartBit, 1, 26736, 26766},
        {From::StartBit, 2, 32990, 33016},
    };
    for (const auto& s : splits) {
        for (Cycle gap = s.gap_from; gap <= s.gap_to; gap += 2) {
            const std::string what =
                std::to_string(s.first) + " byte(s) first, gap " + std::to_string(gap) + " cycles" +
                (s.from == From::StartBit ? ", timeout from the start bit" : "");
            Firmware fw({.rx_timeout_from = s.from});
            fw.send(AT_REST, {whole.begin(), whole.begin() + long(s.first)});
            const Cycle second = AT_REST + s.first * 10 * BIT + gap;
            fw.send(second, {whole.begin() + long(s.first), whole.end()});
            fw.run(AT_REST + ms(400));
            const std::vector<Drive> d = fw.drives_from(AT_REST);
            expect_drives(d, {MOMENTARY_CLOSE, OPENING}, what);
            ASSERT_FALSE(d.empty()) << what;
            const auto last_stop = int64_t(second + (whole.size() - s.first) * 10 * BIT);
            EXPECT_LT(int64_t(d.at(0).start) - last_stop, int64_t(us(30))) << what;
        }
    }
}

} // namespace
} // namespace keldra::systest
