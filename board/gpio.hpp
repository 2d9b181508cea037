// SPDX-License-Identifier: MIT
// GPIOA's pins as the motor driver sees them.
#pragma once

#include "time.hpp"

#include <cstdint>

namespace keldra::board {

class BoardImpl;

class Gpio {
  public:
    uint32_t dout() const { return dout_; }
    uint32_t doe() const { return doe_; }
    bool powered() const { return powered_; }
    Level level(unsigned pin) const; // Z while the pin's output driver is off

  private:
    friend class BoardImpl; // the board file sets it from the GPIO's pin outputs
    uint32_t dout_ = 0, doe_ = 0;
    bool powered_ = false;
};

} // namespace keldra::board
