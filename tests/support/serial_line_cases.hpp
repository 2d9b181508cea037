// SPDX-License-Identifier: MIT
// The receive line's cases, driven by both runners: the native firmware on the
// board model (tests/unit/firmware/whole_firmware_test.cpp) and the real image
// on the emulator (tests/system/serial_line_test.cpp). A case says what is
// sent and what the receiver makes of it; each runner checks what it sees: the
// frames handed on and the motor state natively, the drives on the image. The
// runners take each case under each reading of the UART (receiver_readings.hpp).
#pragma once

#include "board.hpp"
#include "keldra_lines.hpp"
#include "keldra_protocol.hpp"
#include "mspm0c110x_regs.h"
#include "receiver_readings.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace keldra::line_cases {

using board::Cycle;
using test::MS;
using test::US;

// The line's baud, the sender's and the firmware's.
inline constexpr uint32_t BAUD = 38400;
// Bytes further apart than this (from a byte's arrival to the next one's start
// bit) are no frame.
inline constexpr Cycle SILENCE_LIMIT = 1750 * US;
// The receive timeout's quiet line, after which the UART reports a byte.
inline constexpr Cycle RX_TIMEOUT = Cycle{mspm0::uart::RXTOSEL_MAX_BITS} * 1'000'000 * US / BAUD;
// How long after its arrival the receiver sees a frame's last byte sent alone:
// at once, or when the receive timeout reports it.
inline Cycle lone_byte_seen_after(const test::ReceiverReading& r) {
    return r.lone_byte_at_once ? 0 : RX_TIMEOUT;
}

// Bytes sent back to back `silence` after the previous group's last stop bit.
struct Group {
    Cycle silence;
    std::vector<uint8_t> bytes;
};
inline std::vector<Group> spaced(const std::vector<uint8_t>& bytes, Cycle silence) {
    std::vector<Group> g;
    for (const uint8_t b : bytes)
        g.push_back({silence, {b}});
    return g;
}

struct HandedOn {
    uint8_t action;
    uint32_t check;
    bool operator==(const HandedOn&) const = default;
};

// A drive as the trace shows it: its direction and the range of its length.
struct ExpectedDrive {
    char direction; // 'o' open, 'c' close
    Cycle min, max;
};
// A drive started by a command: more than 290 ms, at most 300 ms.
inline constexpr Cycle DRIVE_MIN = 290 * MS + 1, DRIVE_MAX = 300 * MS;
// The closing drive every frame starts, reversed at once by an accepted open.
inline constexpr ExpectedDrive MOMENTARY_CLOSE{'c', 1, 50 * US};
inline constexpr ExpectedDrive OPENING{'o', DRIVE_MIN, DRIVE_MAX};
inline constexpr ExpectedDrive CLOSING{'c', DRIVE_MIN, DRIVE_MAX};

// Silence ends a partial frame: the frames handed on, and the drives from the
// first group until a second after the last byte. 25 ms after the last byte
// the mechanism moves as the last drive does.
struct SilenceCase {
    const char* what;
    std::vector<Group> groups;
    std::vector<HandedOn> handed_on;
    std::vector<ExpectedDrive> drives;
};

inline std::vector<SilenceCase> silence_cases(uint32_t accepted) {
    using namespace protocol;
    const std::vector<uint8_t> open = frame_bytes(OPEN, accepted);
    const std::vector<uint8_t> close = frame_bytes(CLOSE, accepted);
    const std::vector<uint8_t> open_missing_last(open.begin(), open.end() - 1);
    std::vector<uint8_t> close_and_one = close;
    close_and_one.push_back(OPEN);
    std::vector<Group> stray = {{0, {0xFF}}};
    for (int i = 0; i < 3; i++)
        stray.push_back({400 * MS, open});
    const HandedOn opened{OPEN, accepted}, closed{CLOSE, accepted};
    const ExpectedDrive cut_short_open{'o', 290 * MS, 410 * MS};
    return {
        // The stray byte's drop closes; each frame then opens (the third is
        // still opening at the end of the run).
        {"a stray byte before three open frames",
         stray,
         {opened, opened, opened},
         {{'c', 290 * MS, 410 * MS},
          MOMENTARY_CLOSE,
          cut_short_open,
          MOMENTARY_CLOSE,
          cut_short_open,
          MOMENTARY_CLOSE,
          OPENING}},
        // Dropped, then the close frame restarts the closing drive: one drive.
        {"a lost last byte, then a close frame",
         {{0, open_missing_last}, {50 * MS, close}},
         {closed},
         {{'c', 325 * MS, 355 * MS}}},
        {"a partial frame, silence, one byte, silence, a frame",
         {{0, open_missing_last}, {1000 * MS, {CLOSE}}, {1000 * MS, open}},
         {opened},
         {CLOSING, CLOSING, MOMENTARY_CLOSE, OPENING}},
        {"bytes 1.5 ms apart are one frame",
         spaced(open, 1500 * US),
         {opened},
         {MOMENTARY_CLOSE, OPENING}},
        // Each byte is dropped alone: the first drop closes, the others keep it going.
        {"bytes 2 ms apart are no frame", spaced(open, 2000 * US), {}, {{'c', 300 * MS, 330 * MS}}},
        // Where the receive timeout starts counting moves the limit by less than this.
        {"bytes 1.6 ms apart are one frame",
         spaced(open, 1600 * US),
         {opened},
         {MOMENTARY_CLOSE, OPENING}},
        {"bytes 1.9 ms apart are no frame",
         spaced(open, 1900 * US),
         {},
         {{'c', 300 * MS, 330 * MS}}},
        // The drop restarts the closing drive within 20 ms: one drive.
        {"a fifth byte back to back is dropped",
         {{0, close_and_one}},
         {closed},
         {{'c', DRIVE_MIN, 325 * MS}}},
    };
}

// A byte that began in time but is reported (the receive timeout, RX_TIMEOUT of
// a quiet line) at the instant the held part's deadline falls due still joins
// the frame, and the deadline is stale for the next frame's bytes too: an open
// frame with `silence` before each byte, then a close frame 100 ms later whose
// bytes are 1 ms apart. The deadline after a timeout takes it to report 10.25
// bit periods after the byte's arrival (the middle of its two readings: the
// timeout counting from the stop bit or from the start bit), so the two meet at
// that much less than the limit whichever reading holds. Swept 8 us either side
// of that silence, under each reading in which the timeout reports lone bytes.
inline std::vector<std::pair<test::ReceiverReading, Cycle>> deadline_sweep() {
    const Cycle report = 41 * 1'000'000 * US / (4 * BAUD);
    const Cycle meet = SILENCE_LIMIT - report;
    std::vector<Cycle> silences;
    for (Cycle s = meet - 8 * US; s <= meet + 8 * US; s += US / 2)
        silences.push_back(s);
    std::vector<std::pair<test::ReceiverReading, Cycle>> sweep;
    for (const auto& [r, silence] : test::under_each_reading(silences))
        if (std::string_view(r.key_value) != "rx-early-level=1") // no timeout there
            sweep.emplace_back(r, silence);
    return sweep;
}
inline std::vector<Group> deadline_groups(uint32_t accepted, Cycle silence) {
    using namespace protocol;
    std::vector<Group> groups = spaced(frame_bytes(OPEN, accepted), silence);
    const std::vector<uint8_t> close = frame_bytes(CLOSE, accepted);
    groups.push_back({100 * MS, {close[0]}});
    for (const Group& g : spaced({close.begin() + 1, close.end()}, 1000 * US))
        groups.push_back(g);
    return groups;
}
inline std::vector<HandedOn> deadline_handed_on(uint32_t accepted) {
    return {{protocol::OPEN, accepted}, {protocol::CLOSE, accepted}};
}
// The opening drive lasts until the close frame's last byte.
inline const std::vector<ExpectedDrive> DEADLINE_DRIVES = {
    MOMENTARY_CLOSE, {'o', 100 * MS, 110 * MS}, CLOSING};

// A partial frame dropped in each motor state: `first` is sent at rest, the
// partial frame (an open's first two bytes) `after` it; the drop starts the
// closing drive after more than the silence limit and at the latest 20 ms
// after the partial frame's last byte.
enum class Motion { Idle, Opening, Waiting, Closing };
struct DropCase {
    const char* what;
    uint8_t first;
    Cycle after;
    Motion before;      // when the partial frame comes
    bool pending_close; // an open-then-close's close is still to come
};
inline const DropCase DROP_CASES[] = {
    {"idle", protocol::CLOSE, 1000 * MS, Motion::Idle, false},
    {"opening", protocol::OPEN_THEN_CLOSE, 100 * MS, Motion::Opening, true},
    {"waiting", protocol::OPEN_THEN_CLOSE, 2000 * MS, Motion::Waiting, true},
    {"closing", protocol::OPEN_THEN_CLOSE, 5450 * MS, Motion::Closing, true},
};
inline std::vector<uint8_t> drop_partial(uint32_t accepted) {
    const protocol::Frame f = protocol::encode(protocol::OPEN, accepted);
    return {f[0], f[1]};
}

// Six bytes back to back while the receiver is held off (its interrupt line
// masked for OVERRUN_HELD_OFF after the last byte) overrun the FIFO: what it
// holds is dropped with a closing drive, whichever byte the overrun lost, even
// when those are a whole frame; a valid frame OVERRUN_FRAME_AFTER the burst's
// last byte is taken as sent and opens.
inline const char* const OVERRUN_READINGS[] = {"overrun-loses=oldest", "overrun-loses=incoming"};
inline std::vector<uint8_t> overrun_burst(uint32_t accepted) {
    const protocol::Frame f = protocol::encode(protocol::OPEN, accepted);
    return {f[0], f[1], f[2], f[3], protocol::OPEN, f[1]};
}
inline constexpr unsigned OVERRUN_LOST = 2; // the bytes beyond the FIFO's four
inline constexpr Cycle OVERRUN_HELD_OFF = 5 * MS;
inline constexpr Cycle OVERRUN_FRAME_AFTER = 50 * MS;
// Closing from the drop until the valid frame's last byte reverses it.
inline const std::vector<ExpectedDrive> OVERRUN_DRIVES = {{'c', 45 * MS, 47 * MS}, OPENING};

} // namespace keldra::line_cases
