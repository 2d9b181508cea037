// SPDX-License-Identifier: MIT
// The native runner: code takes no time; interrupts are
// delivered at pre-emption points, by priority, nesting as on the chip.
#include "native_runner.hpp"

#include "mspm0c110x_regs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace keldra::native {

// The diagnostics below go to standard error, most just before an abort: a
// failed write there has nowhere to be reported, hence (void).

NativeRunner::NativeRunner(Board& board, const keldra::host::IrqHandler* vectors)
    : board_(board), vectors_(vectors) {}

// An access the board model does not implement throws board::UnmodelledAccess
// out of the firmware's code (the board has no handler here): the test fails with
// the register and what was wrong.
uint32_t NativeRunner::read32(uint32_t addr) {
    preemption_point();
    return board_.bus().read(addr, 4);
}

void NativeRunner::write32(uint32_t addr, uint32_t value) {
    preemption_point();
    board_.bus().write(addr, value, 4);
    // A write can pend an interrupt (ISPR, ISER, ISET, IMASK): the chip takes it
    // within cycles, before the code after the store runs.
    preemption_point();
}

void NativeRunner::set_primask(uint32_t value) {
    board_.exceptions().set_primask((value & 1u) != 0);
    if (!board_.exceptions().primask()) preemption_point();
}

bool NativeRunner::deliver() {
    bool ran = false;
    while (const auto exception = board_.exceptions().preempting()) {
        take(*exception - mspm0::irq::EXCEPTION_OFFSET);
        ran = true;
    }
    return ran;
}

void NativeRunner::preemption_point() {
    if (!deliver()) return;
    // Back in thread mode with sleep-on-exit: the core sleeps instead of resuming
    // thread code, until a handler clears the bit or nothing can be taken on waking.
    while (!board_.exceptions().handler_mode() && board_.scb().sleep_on_exit()) {
        sleep_until_wake();
        if (!deliver()) return;
    }
}

void NativeRunner::take(unsigned irq) {
    const keldra::host::IrqHandler handler = vectors_ != nullptr ? vectors_[irq] : nullptr;
    if (handler == nullptr) {
        (void)std::fprintf(stderr, "native runner: IRQ %u taken with no vector\n", irq);
        std::abort();
    }
    board::ExceptionState& exceptions = board_.exceptions();
    exceptions.enter(mspm0::irq::EXCEPTION_OFFSET + irq);
    ++runs_[irq];
    max_depth_ = std::max(max_depth_, exceptions.depth());
    // If the run stops inside the handler, unwind as an exception return would.
    struct Return {
        board::ExceptionState& exceptions;
        ~Return() { exceptions.leave(); }
    } on_return{exceptions};
    handler();
}

void NativeRunner::sleep_until_wake() {
    asleep_ = true;
    const Cycle limit = std::min(stop_at_, horizon_);
    const board::SleepEnd end = board::sleep_until_wake(board_, board_.now(), limit);
    switch (end.why) {
    case board::SleepEnd::Woken:
        asleep_ = false;
        return;
    case board::SleepEnd::Stuck:
        (void)std::fprintf(stderr, "native runner: board event due at cycle %llu never happens\n",
                           static_cast<unsigned long long>(end.at));
        std::abort();
    case board::SleepEnd::Limit:
        break;
    }
    if (limit == NEVER) {
        (void)std::fprintf(stderr, "native runner: core asleep for ever with nothing scheduled\n");
        std::abort();
    }
    if (limit == horizon_) throw HorizonReached{};
    throw StopRun{};
}

void NativeRunner::wait_for_interrupt() {
    sleep_until_wake();
    if (!board_.exceptions().primask()) preemption_point();
}

void NativeRunner::advance_with_delivery(Cycle t) {
    const bool stops = stop_at_ < t;
    const Cycle limit = stops ? stop_at_ : t;
    preemption_point();
    while (board_.now() < limit) {
        board_.advance_to(std::min(board_.next_event(), limit));
        if (stops && board_.now() >= limit) break;
        preemption_point();
    }
    if (stops) throw StopRun{};
}

void NativeRunner::delay_cycles(uint32_t cycles) {
    // A CPU cycle lasts cpu_cycle_length() reference cycles.
    advance_with_delivery(board_.now() + Cycle{cycles} * board_.cpu_cycle_length());
}

void NativeRunner::run_until(Cycle t) {
    const Cycle outer = horizon_;
    horizon_ = std::min(horizon_, t);
    try {
        advance_with_delivery(t);
    } catch (const HorizonReached&) {
        horizon_ = outer;
        if (board_.now() < t) throw; // an enclosing step's horizon
        return;
    } catch (...) {
        horizon_ = outer;
        throw;
    }
    horizon_ = outer;
}

} // namespace keldra::native
