// SPDX-License-Identifier: MIT
// The Cortex-M0+ exception state, for both ways of running the firmware (the
// native runner and the emulator): which exceptions are active, the priority
// the core executes at, PRIMASK, which exception would be taken now, and the
// rule that wakes a sleeping core. Interrupt lines, enables, pending bits and
// IRQ priorities are the NVIC's registers; system handler priorities the SCB's.
#pragma once

#include "board.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace keldra::board {

// The active exceptions and PRIMASK: the exception state's own value.
struct ExceptionStack {
    static constexpr int UNKNOWN = -1000;
    std::vector<unsigned> active_; // innermost last
    bool primask_ = false;
    mutable int execution_priority_ = UNKNOWN;
};

class ExceptionState : private ExceptionStack {
  public:
    // Execution priority in Thread mode with nothing active: below every level.
    static constexpr int THREAD_PRIORITY = 256;

    ExceptionState(Nvic& nvic, const Scb& scb) : nvic_(nvic), scb_(scb) {}
    ExceptionState(const ExceptionState&) = delete;
    ExceptionState& operator=(const ExceptionState&) = delete;
    const ExceptionStack& state() const { return *this; }
    void restore(const ExceptionStack& s) { static_cast<ExceptionStack&>(*this) = s; }

    bool primask() const { return primask_; }
    void set_primask(bool masked) { primask_ = masked; }

    // The lowest priority value among the active exceptions (NMI -2, HardFault
    // -1, the others as configured), THREAD_PRIORITY when none is active.
    // Cached: it changes only on entry, return and a priority register write,
    // which the bus reports through priorities_changed().
    int execution_priority() const {
        if (execution_priority_ == UNKNOWN) execution_priority_ = compute_execution_priority();
        return execution_priority_;
    }
    // An NVIC IPR or SCB SHPR write: the execution priority is worked out anew.
    void priorities_changed() { execution_priority_ = UNKNOWN; }
    // Configured (or fixed) priority of an exception number.
    int priority(unsigned exception) const;

    // The interrupt that pre-empts what runs now: the best enabled, pending IRQ
    // (lowest priority value, then lowest number) whose priority is above the
    // execution priority, while PRIMASK is clear. As an exception number.
    std::optional<unsigned> preempting() const;
    // Whether `exception` could be taken now (an SVC that cannot escalates).
    bool can_take(unsigned exception) const;
    // The wake rule: a sleeping core wakes when an interrupt would pre-empt
    // with PRIMASK ignored. With no enabled interrupt pending nothing can,
    // whatever the priorities: that first look is all most calls need.
    bool wakes() const {
        return (nvic_.pending_mask() & nvic_.enabled_mask()) != 0 &&
               nvic_.would_preempt(execution_priority(), false);
    }

    // Exception entry: `exception` becomes the innermost active one (an IRQ
    // moves from pending to active).
    void enter(unsigned exception);
    // Exception return from the innermost active exception, which is returned;
    // an IRQ whose line is still high pends again.
    unsigned leave();

    bool handler_mode() const { return !active_.empty(); }
    unsigned depth() const { return unsigned(active_.size()); }
    unsigned current() const { return active_.empty() ? 0 : active_.back(); } // 0 in Thread mode
    // A fault now is a lock-up: HardFault or NMI is active.
    bool faults_lock_up() const;

  private:
    int compute_execution_priority() const;

    Nvic& nvic_;
    const Scb& scb_;
};

// How a sleep ended.
struct SleepEnd {
    enum Why { Woken, Limit, Stuck } why;
    Cycle at; // the board's time then (for Stuck: the event that is never carried out)
};

// The one sleep rule: from `from` on, the board skips from event to event until
// the wake rule holds (Woken) or the next event lies at or after `limit`
// (Limit: the board stands at `limit`, unless `limit` is NEVER). Stuck when an
// event falls due but carrying it out does not move time on.
SleepEnd sleep_until_wake(Board& board, Cycle from, Cycle limit);
// The same with another wake rule (a WFE's: an event, or an interrupt taken).
SleepEnd sleep_until_wake(Board& board, Cycle from, Cycle limit,
                          const std::function<bool()>& wakes);

} // namespace keldra::board
