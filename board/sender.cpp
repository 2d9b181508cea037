// SPDX-License-Identifier: MIT
// The sending device: 8N1 characters on UART0's receive line at the sender's own baud.
#include "sender.hpp"

#include <algorithm>
#include <stdexcept>

namespace keldra::board {

Cycle SenderBurst::bit_start(uint64_t n) const {
    return start + (n * CYCLES_PER_SECOND + baud - 1) / baud;
}

uint64_t SenderBurst::bit_at(Cycle t) const {
    // Largest n with bit_start(n) <= t, i.e. n * CPS <= (t - start) * baud.
    return (t - start) * baud / CYCLES_PER_SECOND;
}

// Frame positions 0 start bit, 1..8 data LSB first, 9 stop bit.
bool SenderBurst::bit_high(uint64_t n) const {
    const uint64_t pos = n % 10;
    if (pos == 0) return false;
    if (pos == 9) return true;
    return (bytes[n / 10] >> (pos - 1)) & 1u;
}

void Sender::set_baud(uint32_t baud) {
    if (baud == 0) throw std::invalid_argument("sender baud must not be 0");
    baud_ = baud;
}

Cycle Sender::send(Cycle start, std::span<const uint8_t> bytes) {
    // Separate sends that would overlap follow each other within one cycle: a burst
    // starts on a whole cycle, the previous one may end on a fraction of one.
    const Cycle begin = std::max(start, busy_until());
    if (bytes.empty()) return begin;
    bursts_.push_back(Burst{begin, baud_, {bytes.begin(), bytes.end()}});
    changed_();
    return bursts_.back().end();
}

Cycle Sender::busy_until() const { return bursts_.empty() ? 0 : bursts_.back().end(); }

const Sender::Burst* Sender::burst_at(Cycle t) const {
    // The receiver asks about times that mostly move forward: the burst found
    // last and the one after it come first, before a search of them all.
    const size_t n = bursts_.size();
    for (size_t i = hint_; i < n && i < hint_ + 2; ++i) {
        if (t < bursts_[i].end() && (i == 0 || t >= bursts_[i - 1].end())) {
            hint_ = i;
            return &bursts_[i];
        }
    }
    auto it = std::upper_bound(bursts_.begin(), bursts_.end(), t,
                               [](Cycle c, const Burst& b) { return c < b.end(); });
    hint_ = static_cast<size_t>(it - bursts_.begin());
    return it == bursts_.end() ? nullptr : &*it;
}

Level Sender::line_at(Cycle t) const {
    const Burst* b = burst_at(t);
    if (b == nullptr || t < b->start) return Level::High;
    return b->bit_high(b->bit_at(t)) ? Level::High : Level::Low;
}

Cycle Sender::next_falling_edge(Cycle t) const {
    for (const Burst* b = burst_at(t); b != nullptr && b != bursts_.data() + bursts_.size(); ++b) {
        // The line is high before every burst (idle or the previous stop bit).
        uint64_t n = t <= b->start ? 0 : b->bit_at(t);
        if (b->bit_start(n) < t) ++n;
        for (const uint64_t bits = 10 * b->bytes.size(); n < bits; ++n) {
            const bool before = n == 0 || b->bit_high(n - 1);
            if (before && !b->bit_high(n)) return b->bit_start(n);
        }
    }
    return NEVER;
}

std::vector<Sender::Edge> Sender::edges() const {
    std::vector<Edge> out;
    for (const Burst& b : bursts_) {
        bool level = true;
        for (uint64_t n = 0, bits = 10 * b.bytes.size(); n < bits; ++n) {
            if (b.bit_high(n) != level) {
                level = !level;
                out.push_back({b.bit_start(n), level});
            }
        }
    }
    return out;
}

} // namespace keldra::board
