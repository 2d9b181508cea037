// SPDX-License-Identifier: MIT
// The system control block (SCR, SHPR2/3, ICSR's read side).
#pragma once

#include <cstdint>

namespace keldra::board {

class Scb {
  public:
    bool sleep_on_exit() const;
    bool sleep_deep() const;
    bool sev_on_pend() const;
    uint32_t scr() const { return scr_; }
    uint8_t system_priority(unsigned exception) const; // SVCall 11, PendSV 14, SysTick 15
    uint32_t read(uint32_t addr) const;
    void write(uint32_t addr, uint32_t value);

  private:
    uint32_t scr_ = 0, shpr2_ = 0, shpr3_ = 0;
};

} // namespace keldra::board
