// SPDX-License-Identifier: MIT
#include "frame_reference.hpp"

#include "keldra_protocol.hpp"

namespace keldra::fuzz {

using protocol::FRAME_BYTES;

Silence silence_verdict(Cycle gap) {
    if (gap <= SILENCE_MIN) return Silence::Keep;
    if (gap > SILENCE_MAX) return Silence::Discard;
    return Silence::Either;
}

RefFrame FrameReference::make(const RxByte* four, bool certain) const {
    RefFrame f{};
    f.action = four[0].value;
    const uint8_t bytes[FRAME_BYTES] = {four[0].value, four[1].value, four[2].value, four[3].value};
    f.check = protocol::check_of(bytes);
    f.first_arrival = four[0].arrival;
    f.last_arrival = four[3].arrival;
    f.accepted = window_.accepts(f.check);
    f.opens = f.accepted && protocol::opens(f.action);
    f.certain = certain;
    return f;
}

FrameReference::Step FrameReference::on_byte(RxByte b) {
    Step step;
    if (rule_ && !recent_.empty()) {
        const Cycle gap = b.arrival - recent_.back().arrival;
        const Silence v = !exact_limit_         ? silence_verdict(gap)
                          : gap > *exact_limit_ ? Silence::Discard
                                                : Silence::Keep;
        step.silence = v;
        if (v == Silence::Discard) {
            if (!partial_.empty() || uncertain_) {
                step.discarded = !partial_.empty();
                step.discarded_last = recent_.back().arrival;
            }
            partial_.clear();
            recent_.clear();
            uncertain_ = false;
        } else if (v == Silence::Either && (!partial_.empty() || uncertain_)) {
            uncertain_ = true;
            partial_.clear();
        }
    }
    recent_.push_back(b);
    if (recent_.size() > FRAME_BYTES) recent_.erase(recent_.begin());

    if (uncertain_) {
        if (recent_.size() == FRAME_BYTES) step.frame = make(recent_.data(), false);
        return step;
    }
    partial_.push_back(b);
    if (partial_.size() == FRAME_BYTES) {
        step.frame = make(partial_.data(), true);
        partial_.clear();
    }
    return step;
}

} // namespace keldra::fuzz
