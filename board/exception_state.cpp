// SPDX-License-Identifier: MIT
#include "exception_state.hpp"

#include <algorithm>

namespace keldra::board {

namespace {
using reg::exc::EXCEPTION_OFFSET;
constexpr int NMI_PRIORITY = -2, HARD_FAULT_PRIORITY = -1;
} // namespace

int ExceptionState::priority(unsigned exception) const {
    if (exception >= EXCEPTION_OFFSET) return nvic_.priority(exception - EXCEPTION_OFFSET);
    if (exception == reg::exc::NMI) return NMI_PRIORITY;
    if (exception == reg::exc::HARD_FAULT) return HARD_FAULT_PRIORITY;
    return scb_.system_priority(exception);
}

int ExceptionState::compute_execution_priority() const {
    int p = nvic_.active_priority();
    for (const unsigned e : active_) {
        if (e < EXCEPTION_OFFSET) p = std::min(p, priority(e));
    }
    return p;
}

std::optional<unsigned> ExceptionState::preempting() const {
    if (primask_ || !wakes()) return std::nullopt;
    return EXCEPTION_OFFSET + unsigned(nvic_.best_pending());
}

bool ExceptionState::can_take(unsigned exception) const {
    return !primask_ && priority(exception) < execution_priority();
}

void ExceptionState::enter(unsigned exception) {
    if (exception >= EXCEPTION_OFFSET) nvic_.enter(exception - EXCEPTION_OFFSET);
    active_.push_back(exception);
    execution_priority_ = UNKNOWN;
}

unsigned ExceptionState::leave() {
    const unsigned done = active_.back();
    active_.pop_back();
    if (done >= EXCEPTION_OFFSET) nvic_.leave(done - EXCEPTION_OFFSET);
    execution_priority_ = UNKNOWN;
    return done;
}

bool ExceptionState::faults_lock_up() const {
    return std::any_of(active_.begin(), active_.end(),
                       [](unsigned e) { return e == reg::exc::HARD_FAULT || e == reg::exc::NMI; });
}

SleepEnd sleep_until_wake(Board& board, Cycle from, Cycle limit) {
    return sleep_until_wake(board, from, limit, [&board] { return board.exceptions().wakes(); });
}

SleepEnd sleep_until_wake(Board& board, Cycle from, Cycle limit,
                          const std::function<bool()>& wakes) {
    if (board.now() < from) board.advance_to(from);
    bool overdue = false; // an event at the current instant was carried out already
    for (;;) {
        if (wakes()) return {SleepEnd::Woken, board.now()};
        const Cycle next = board.next_event();
        if (next >= limit) {
            if (limit != NEVER) board.advance_to(limit);
            return {SleepEnd::Limit, board.now()};
        }
        // An event due now (one re-planned by a settings change) is carried out
        // once; if one is still due now after that, time would never move on.
        if (next <= board.now()) {
            if (overdue) return {SleepEnd::Stuck, next};
            overdue = true;
        } else {
            overdue = false;
        }
        board.advance_to(next);
    }
}

} // namespace keldra::board
