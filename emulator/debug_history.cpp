// SPDX-License-Identifier: MIT
// Checkpoints, and the runs forward from them that going back is made of.
#include "debug_history.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace keldra::emulator {

History::History(DebugTarget& target, MachineSnapshots machine, Cycle end)
    : target_(target), machine_(std::move(machine)), end_(end), furthest_(target.now()) {
    keep();
}

void History::keep() {
    if (limit_ == 0) return; // kept off
    Checkpoint c{machine_.save(), 0};
    c.bytes = machine_.bytes(c.state);
    const auto [at, fresh] = checkpoints_.try_emplace(target_.now(), c);
    if (!fresh) {
        bytes_ -= at->second.bytes;
        at->second = std::move(c);
    }
    bytes_ += at->second.bytes;
    trim();
}

void History::keep_if_due() {
    if (checkpoints_.empty()) return keep();
    const Cycle now = target_.now();
    auto after = checkpoints_.upper_bound(now);
    if (after == checkpoints_.begin() || now - std::prev(after)->first >= CHECKPOINT_EVERY) keep();
}

// The oldest go first: what is left is one span back from now.
void History::trim() {
    while (bytes_ > limit_ && checkpoints_.size() > 1) {
        bytes_ -= checkpoints_.begin()->second.bytes;
        checkpoints_.erase(checkpoints_.begin());
    }
}

void History::set_limit(size_t bytes) {
    const bool was_off = limit_ == 0;
    limit_ = bytes;
    if (bytes == 0) {
        checkpoints_.clear();
        bytes_ = 0;
    }
    if (was_off && bytes) fork(); // from now
    trim();
}

void History::restore(std::map<Cycle, Checkpoint>::const_iterator at) {
    machine_.restore(at->second.state);
}

Cycle History::next_due() const {
    const Cycle now = target_.now();
    const auto after = checkpoints_.upper_bound(now);
    if (after == checkpoints_.begin()) return board::NEVER; // kept off
    return std::prev(after)->first + CHECKPOINT_EVERY;
}

std::optional<DebugStop> History::resume(Cycle slice) {
    keep_if_due();
    // Never past the next checkpoint's moment in one go.
    const Cycle now = target_.now();
    const std::optional<DebugStop> stop = target_.resume(end_, std::min(slice, next_due() - now));
    note_reached();
    return stop;
}

DebugStop History::step() {
    keep_if_due();
    const DebugStop stop = one_step();
    note_reached();
    return stop;
}

DebugStop History::run_to(Cycle t) {
    const DebugTarget::PointsOff off(target_);
    while (target_.now() < t && !target_.fault()) {
        keep_if_due();
        const Cycle now = target_.now();
        const std::optional<DebugStop> s = target_.resume(t, std::min(t, next_due()) - now);
        note_reached();
        if (s && s->kind != DebugStop::Finished) return *s;
    }
    return {target_.fault() ? DebugStop::Fault : DebugStop::Step};
}

std::vector<History::Hit> History::hits_until(Cycle t, std::optional<size_t> stop_at) {
    std::vector<Hit> hits;
    while (target_.now() < t && !(stop_at && hits.size() > *stop_at)) {
        const std::optional<DebugStop> s = target_.resume(t, t - target_.now());
        if (!s) continue;
        if (s->kind == DebugStop::Watchpoint) {
            // Going back, a watchpoint stops just after the access: the
            // instruction completes with the points off.
            const DebugTarget::PointsOff off(target_);
            target_.step(end_);
        } else if (s->kind != DebugStop::Breakpoint) {
            break; // at `t`, or a fault
        }
        if (target_.now() >= t) break;
        hits.push_back({target_.now(), *s});
    }
    return hits;
}

// A step that ends asleep where the last one did (the engine stopped again at
// the sleeping PC) is part of that one: the steps are the same whichever
// state they start from.
DebugStop History::one_step() {
    const bool was_asleep = target_.asleep();
    const uint32_t pc = target_.read_register(15);
    DebugStop s = target_.step(end_);
    while (was_asleep && s.kind == DebugStop::Step && target_.asleep() &&
           target_.read_register(15) == pc)
        s = target_.step(end_);
    return s;
}

size_t History::steps_before(Cycle t) {
    size_t steps = 0;
    while (true) {
        const DebugStop s = one_step();
        if (target_.now() >= t || s.kind == DebugStop::Fault || s.kind == DebugStop::Finished)
            return steps;
        ++steps;
    }
}

DebugStop History::reverse_step() {
    const Cycle t = target_.now();
    auto from = checkpoints_.lower_bound(t);
    if (from == checkpoints_.begin()) return {DebugStop::HistoryStart};
    --from;
    const DebugTarget::PointsOff off(target_);
    // From a point before now, count the steps that end before now, then go
    // there again and take them. Stepping a whole busy span from its
    // checkpoint takes long, so a little before now first. A point with no
    // step from it before now may be none of the steps' boundaries (the middle
    // of a sleep, or the instant it ends, which a step from the sleep's start
    // passes): the one wanted is then further back, so an earlier point.
    const auto from_point = [&](auto&& go_there) -> std::optional<DebugStop> {
        go_there();
        if (target_.now() >= t) return std::nullopt;
        const size_t steps = steps_before(t);
        if (steps == 0) return std::nullopt;
        go_there();
        for (size_t i = 0; i < steps; ++i)
            one_step();
        return DebugStop{DebugStop::Step};
    };
    for (const Cycle margin : {Cycle{256}, Cycle{1} << 16}) {
        if (t - from->first <= margin) break;
        if (auto s = from_point([&] {
                restore(from);
                run_to(t - margin);
            }))
            return *s;
    }
    for (auto at = from; at != checkpoints_.begin(); --at)
        if (auto s = from_point([&] { restore(at); })) return *s;
    const auto first = checkpoints_.begin();
    if (auto s = from_point([&] { restore(first); })) return *s;
    restore(first);
    return {DebugStop::HistoryStart};
}

DebugStop History::reverse_continue() {
    const Cycle t = target_.now();
    auto from = checkpoints_.lower_bound(t);
    Cycle limit = t; // each span is searched once: from its checkpoint to the next
    while (from != checkpoints_.begin()) {
        --from;
        restore(from);
        const bool at_breakpoint = target_.at_breakpoint();
        std::vector<Hit> hits = hits_until(limit, std::nullopt);
        if (at_breakpoint) hits.insert(hits.begin(), Hit{from->first, {DebugStop::Breakpoint}});
        limit = from->first;
        if (hits.empty()) continue;
        restore(from);
        const size_t wanted = hits.size() - 1 - (at_breakpoint ? 1 : 0);
        if (!(at_breakpoint && hits.size() == 1)) hits_until(t, wanted);
        return hits.back().stop;
    }
    if (!checkpoints_.empty()) restore(checkpoints_.begin());
    return {DebugStop::HistoryStart};
}

std::optional<std::string> History::go_to(Cycle t) {
    if (t > end_) return "that is after the run's end";
    if (checkpoints_.empty()) {
        if (t < target_.now()) return "the history is kept off (monitor history limit 0)";
        run_to(t);
        return std::nullopt;
    }
    const Cycle begin = checkpoints_.begin()->first;
    if (t < begin)
        return "that is before the history, which starts at cycle " + std::to_string(begin);
    const auto from = std::prev(checkpoints_.upper_bound(t));
    // From where it is if that is on the way, else from the last checkpoint before.
    if (target_.now() > t || target_.now() < from->first) restore(from);
    run_to(t);
    return std::nullopt;
}

void History::fork() {
    checkpoints_.clear();
    bytes_ = 0;
    furthest_ = target_.now();
    keep();
}

History::Span History::span() const {
    const Cycle begin = checkpoints_.empty() ? target_.now() : checkpoints_.begin()->first;
    return {begin, checkpoints_.empty() ? target_.now() : furthest_, checkpoints_.size(), bytes_,
            limit_};
}

} // namespace keldra::emulator
