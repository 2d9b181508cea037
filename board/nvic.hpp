// SPDX-License-Identifier: MIT
// The interrupt controller (Cortex-M0+ NVIC).
#pragma once

#include "scs_regs.hpp"

#include <cstdint>

namespace keldra::board {

// Level-sensitive lines from the peripherals; enable, pending, two-bit priorities
// and the set of active interrupts. The exception state (exception_state.hpp)
// asks best_pending() and calls enter()/leave() around a handler, for whichever
// runner runs the core (native runner or emulator).
class Nvic {
  public:
    void set_line(unsigned irq, bool high);
    bool line(unsigned irq) const { return (lines_ >> irq) & 1u; }
    bool enabled(unsigned irq) const { return (enabled_ >> irq) & 1u; }
    bool pending(unsigned irq) const { return (pending_ >> irq) & 1u; }
    bool active(unsigned irq) const { return (active_ >> irq) & 1u; }
    uint32_t enabled_mask() const { return enabled_; }
    uint32_t pending_mask() const { return pending_; }
    uint32_t active_mask() const { return active_; }
    uint8_t priority(unsigned irq) const { return prio_[irq]; } // as stored: 0x00/0x40/0x80/0xC0

    // Enabled and pending IRQ with the lowest priority value (lowest number on a
    // tie), or -1.
    int best_pending() const;
    // Lowest priority value among the active IRQs, or 256 when none is active.
    int active_priority() const;
    // True when best_pending() would pre-empt code running at `execution_priority`
    // (256 for thread mode) with the given PRIMASK.
    bool would_preempt(int execution_priority, bool primask) const;

    void enter(unsigned irq); // exception entry: pending -> active
    void leave(unsigned irq); // exception return; re-pends while the line is still high

    // Register interface (word accesses at the NVIC addresses).
    uint32_t read(uint32_t addr) const;
    void write(uint32_t addr, uint32_t value);

  private:
    uint32_t lines_ = 0, enabled_ = 0, pending_ = 0, active_ = 0;
    uint8_t prio_[reg::nvic::IRQ_COUNT] = {};
};

} // namespace keldra::board
