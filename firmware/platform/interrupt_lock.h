// SPDX-License-Identifier: MIT
// Makes a short update indivisible: masks all interrupts and restores the mask
// it found, so it nests and is safe inside a handler.
#pragma once

#include "core_intrinsics.h"

namespace keldra {

class InterruptLock {
  public:
    InterruptLock() : saved_(__get_PRIMASK()) { __disable_irq(); }
    ~InterruptLock() { __set_PRIMASK(saved_); }
    InterruptLock(const InterruptLock&) = delete;
    InterruptLock& operator=(const InterruptLock&) = delete;

  private:
    uint32_t saved_;
};

} // namespace keldra
