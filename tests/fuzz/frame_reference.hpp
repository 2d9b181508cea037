// SPDX-License-Identifier: MIT
// Frames as the receiver sees them, rebuilt from what the UART model delivered:
// every byte the firmware read out of RXDATA, with the time it entered the FIFO.
// Independent of the firmware's own receive state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "schedule.hpp"

namespace keldra::fuzz {

struct RxByte {
    uint8_t value;
    Cycle arrival; // when the UART model put it into the receive FIFO
};

struct RefFrame {
    uint8_t action;
    uint32_t check;
    Cycle first_arrival, last_arrival;
    bool accepted; // check strictly inside the window
    bool opens;    // accepted, and its action starts an opening drive
    bool certain;  // false: only one of the ways the receiver may have grouped the bytes
};

// The partial-frame rule: what a silence of `gap` between two bytes of an
// unfinished frame does to the bytes before it.
enum class Silence { Keep, Discard, Either };
Silence silence_verdict(Cycle gap);

// Partial frames (1-3 bytes) discarded after line silence: the receiver drops a
// partial frame after more than 1.75 ms of silence, at the latest after 20 ms.
// Off, every 4 bytes make a frame (a receiver that frames by counting alone).
inline constexpr bool SILENCE_RULE = true;
inline constexpr Cycle SILENCE_MIN = 42'000;  // 1.75 ms: a shorter silence never discards
inline constexpr Cycle SILENCE_MAX = 480'000; // 20 ms: a longer silence always discards

class FrameReference {
  public:
    FrameReference(Window window, bool silence_rule) : window_(window), rule_(silence_rule) {}
    // A receiver whose limit is known exactly: a gap over `limit` between two
    // arrivals discards, any other keeps (no Either, so every frame is certain).
    static FrameReference exact(Window window, Cycle limit) {
        FrameReference r(window, true);
        r.exact_limit_ = limit;
        return r;
    }

    struct Step {
        std::optional<RefFrame> frame;   // the frame this byte completes
        bool discarded = false;          // a partial frame was dropped before this byte
        Cycle discarded_last = 0;        // arrival of the dropped frame's last byte
        Silence silence = Silence::Keep; // what the silence before this byte does
    };
    Step on_byte(RxByte b);
    // Bytes of the unfinished frame so far (while the grouping is certain).
    size_t held() const { return partial_.size(); }
    // Whether the receiver may hold part of a frame now: surely when the grouping
    // is certain and bytes are held, maybe while it is uncertain.
    bool may_hold() const { return !partial_.empty() || uncertain_; }
    // When the last byte came in (0 before the first).
    Cycle last_arrival() const { return recent_.empty() ? 0 : recent_.back().arrival; }

  private:
    RefFrame make(const RxByte* four, bool certain) const;

    Window window_;
    bool rule_;
    std::optional<Cycle> exact_limit_;
    std::vector<RxByte> partial_;
    // After an `Either` silence the grouping is unknown until a silence that surely
    // discards: any four bytes in a row with no such silence between them may form
    // a frame. The last (up to) four bytes since the last sure boundary.
    bool uncertain_ = false;
    std::vector<RxByte> recent_;
};

} // namespace keldra::fuzz
