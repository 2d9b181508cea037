// SPDX-License-Identifier: MIT
// The real firmware image on the emulated board, and the drives expected of it.
#pragma once

#include "support/emulated_board.hpp"

#include "build_window.hpp"
#include "keldra_protocol.hpp"
#include "serial_line_cases.hpp"

#include <vector>

namespace keldra::systest {

inline constexpr uint32_t COMPARATOR = protocol::BUILD_WINDOW.lower;
inline constexpr uint32_t WINDOW_WIDTH = protocol::BUILD_WINDOW.width;
// The tests send both bounds of the window and the largest check value as frames.
static_assert(WINDOW_WIDTH >= 2 && uint64_t{COMPARATOR} + WINDOW_WIDTH <= protocol::CHECK_MAX,
              "the system tests need a window of at least one value inside the 24-bit checks");
inline constexpr uint32_t ACCEPTED = protocol::BUILD_WINDOW.inside();
using protocol::Action;
using protocol::CLOSE;
using protocol::OPEN;
using protocol::OPEN_THEN_CLOSE;

// The start-up closing drive is over by then and the tick is running.
inline constexpr Cycle AT_REST = seconds(3);
// The bit time at the firmware's 38400 baud, and one 4-byte frame (8N1).
inline constexpr Cycle BIT = CYCLES_PER_SECOND / line_cases::BAUD;
inline constexpr Cycle FRAME = protocol::FRAME_BYTES * 10 * BIT;

inline std::vector<uint8_t> frame(uint8_t action, uint32_t check) {
    return protocol::frame_bytes(action, check);
}

using test::ALL_LOW;
using test::Drive;
using test::drives;
using test::UNDRIVEN;

using line_cases::CLOSING;
using line_cases::DRIVE_MAX;
using line_cases::DRIVE_MIN;
using line_cases::ExpectedDrive;
using line_cases::MOMENTARY_CLOSE;
using line_cases::OPENING;
// The closing drive that ends a hold starts on a tick: 300 ms to within the
// difference of two handler paths.
inline constexpr ExpectedDrive HELD_CLOSING{'c', ms(300) - us(5), ms(300) + us(5)};

inline void expect_drives(const std::vector<Drive>& got, const std::vector<ExpectedDrive>& want,
                          const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].direction, want[i].direction) << what << ", drive " << i;
        EXPECT_GE(got[i].length(), want[i].min) << what << ", drive " << i;
        EXPECT_LE(got[i].length(), want[i].max) << what << ", drive " << i;
    }
}

inline const emulator::HandlerStats* handler(const emulator::RunStats& s, const std::string& name) {
    for (const auto& h : s.handlers)
        if (h.name == name) return &h;
    return nullptr;
}

struct Firmware : EmulatedBoard {
    explicit Firmware(const board::Readings& readings = {})
        : EmulatedBoard(KELDRA_IMAGE_ELF, {}, readings) {}
    void send(Cycle at, const std::vector<uint8_t>& bytes) { board.sender().send(at, bytes); }
    // Runs to `until`; a fault fails the test.
    void run(Cycle until) {
        const emulator::Outcome o = run_until(until);
        ASSERT_EQ(o, emulator::Outcome::ReachedUntil) << emu.fault()->message;
    }
    std::vector<Drive> drives_from(Cycle from, Cycle to = board::NEVER) const {
        return drives(board.trace(), from, to);
    }
};

} // namespace keldra::systest
