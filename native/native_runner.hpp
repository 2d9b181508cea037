// SPDX-License-Identifier: MIT
// The native runner: the core state for natively compiled firmware: PRIMASK, interrupt delivery
// by priority at pre-emption points, wait-for-interrupt with sleep-on-exit, and
// busy waiting, all against a Board. Attach it with keldra::host::attach().
//
// Pre-emption points: every register access, every PRIMASK restore, every
// wait-for-interrupt, every time step (delay_cycles, run_until). A handler runs
// when its priority pre-empts what is running and PRIMASK is clear; handlers
// nest by priority.
#pragma once

#include "board.hpp"
#include "exception_state.hpp"
#include "host_port.h"
#include "mspm0c110x_regs.h"

namespace keldra::native {

using board::Board;
using board::Cycle;
using board::NEVER;

// Thrown out of the firmware's code when the run reaches its stop cycle (the
// firmware itself never returns from main).
struct StopRun {};

// Final, and Port's destructor is protected: nothing deletes a runner through a
// base pointer.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class NativeRunner final : public keldra::host::Port {
  public:
    NativeRunner(Board& board, const keldra::host::IrqHandler* vectors);

    // Port
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    uint32_t get_primask() override { return board_.exceptions().primask() ? 1 : 0; }
    void set_primask(uint32_t value) override; // pre-emption point when cleared
    void wait_for_interrupt() override;
    void delay_cycles(uint32_t cycles) override;

    // Time limit: a wait or delay that would pass `t` advances to `t` and throws
    // StopRun. NEVER by default.
    void set_stop_at(Cycle t) { stop_at_ = t; }
    Cycle stop_at() const { return stop_at_; }

    // Advances time to `t` from thread level, delivering interrupts as events
    // fall due (a test's time step). Returns normally at `t`.
    void run_until(Cycle t);
    // Delivers whatever is deliverable now.
    void preemption_point();

    unsigned depth() const { return board_.exceptions().depth(); }
    unsigned max_depth() const { return max_depth_; }
    uint64_t handler_runs(unsigned irq) const { return runs_[irq]; }
    bool asleep() const { return asleep_; }

  private:
    struct HorizonReached {}; // a test's time step ended while the core slept on exit

    void advance_with_delivery(Cycle t);
    bool deliver();
    void take(unsigned irq);
    void sleep_until_wake();

    Board& board_;
    const keldra::host::IrqHandler* vectors_;
    Cycle stop_at_ = NEVER;
    Cycle horizon_ = NEVER; // end of the current run_until step
    unsigned max_depth_ = 0;
    bool asleep_ = false;
    uint64_t runs_[mspm0::nvic::IRQ_COUNT] = {};
};

} // namespace keldra::native
