// SPDX-License-Identifier: MIT
// The sending device on UART0's receive line.
#pragma once

#include "time.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace keldra::board {

// Bit n of a burst starts at start + ceil(n * CYCLES_PER_SECOND / baud): exact
// integer arithmetic, no drift over long bursts.
struct SenderBurst {
    Cycle start = 0;
    uint32_t baud = 0;
    std::vector<uint8_t> bytes;
    Cycle bit_start(uint64_t n) const;
    uint64_t bit_at(Cycle t) const; // index of the bit in force at t >= start
    Cycle end() const { return bit_start(10 * bytes.size()); }
    bool bit_high(uint64_t n) const;
};

// Every burst sent, those on the line or still to come included.
struct SenderState {
    uint32_t baud_ = 38400;
    std::vector<SenderBurst> bursts_;
    mutable size_t hint_ = 0; // where burst_at() found the last one
};

class Sender : private SenderState {
  public:
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    const SenderState& state() const { return *this; }
    void restore(const SenderState& s) {
        static_cast<SenderState&>(*this) = s;
        changed_();
    }

    void set_baud(uint32_t baud); // default 38400
    uint32_t baud() const { return baud_; }
    // Queues bytes to go out back to back (8N1) from `start` on; a send that
    // would overlap the previous one begins when that one ends. Returns the
    // cycle at which the last stop bit ends.
    Cycle send(Cycle start, std::span<const uint8_t> bytes);
    Level line_at(Cycle t) const; // High when idle
    // First falling edge (start bit) at or after t, NEVER if none.
    Cycle next_falling_edge(Cycle t) const;
    Cycle busy_until() const;
    // Every level change of the line, for the VCD.
    using Edge = LineEdge;
    std::vector<Edge> edges() const;
    // Told of every change of what the line will do (a send, a restore); the
    // board file connects it.
    void on_change(std::function<void()> to) { on_change_ = std::move(to); }

  private:
    using Burst = SenderBurst;
    const Burst* burst_at(Cycle t) const; // the burst whose span holds t, or the next one
    void changed_() const {
        if (on_change_) on_change_();
    }
    std::function<void()> on_change_;
};

} // namespace keldra::board
