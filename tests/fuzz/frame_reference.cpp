#include "frame_reference.hpp"

namespace keldra::fuzz {

namespace {
constexpr size_t FRAME_BYTES = 4;
constexpr uint8_t ACTION_OPEN = 0, ACTION_OPEN_THEN_CLOSE = 2;
} // namespace

Silence silence_verdict(Cycle gap) {
    if (gap <= SILENCE_MIN) return Silence::Keep;
    if (gap > SILENCE_MAX) return Silence::Discard;
    return Silence::Either;
}

RefFrame FrameReference::make(const RxByte* four, bool certain) const {
    RefFrame f{};
    f.action = four[0].value;
    f.check = (uint32_t{four[1].value} << 16) | (uint32_t{four[2].value} << 8) | four[3].value;
    f.first_arrival = four[0].arrival;
    f.last_arrival = four[3].arrival;
    // Strictly between the bounds, modulo 2^32 as the firmware's words wrap.
    f.accepted = f.check > window_.lower && f.check < uint32_t(window_.lower + window_.width);
    f.opens = f.accepted && (f.action == ACTION_OPEN || f.action == ACTION_OPEN_THEN_CLOSE);
    f.certain = certain;
    return f;
}

FrameReference::Step FrameReference::on_byte(RxByte b) {
    Step step;
    if (rule_ && !recent_.empty()) {
        const Silence v = silence_verdict(b.arrival - recent_.back().arrival);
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
