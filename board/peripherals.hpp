// SPDX-License-Identifier: MIT
// What tests and reports read of the peripherals beyond their registers: each
// model's own observation side, seen through the board (board.timer(),
// board.uart(), board.iomux(), board.sysctl()). Reading changes nothing.
#pragma once

#include "time.hpp"

#include <cstdint>

namespace keldra::board {

// TIMG14.
class TimerView {
  public:
    // Enabled, clocked (bus clock) and powered, in a down-count mode (the only
    // ones modelled).
    virtual bool counting() const = 0;
    virtual Cycle period() const = 0; // cycles between zero events; 0 when not counting or one-shot
    virtual Cycle next_zero() const = 0; // NEVER when not counting

  protected:
    ~TimerView() = default;
};

// UART0's receiver.
class UartView {
  public:
    // Bit time from clock, latched divisors and oversampling; 0 if off.
    virtual double bit_cycles() const = 0;
    virtual bool receiving() const = 0;    // powered, enabled, receiver on, pin routed
    virtual unsigned rx_level() const = 0; // entries waiting in the receive FIFO
    virtual unsigned overruns() const = 0; // characters lost because the FIFO was full
    virtual unsigned frame_errors() const = 0;

  protected:
    ~UartView() = default;
};

// IOMUX: the pin-mux words.
class IomuxView {
  public:
    virtual uint32_t
    pincm(unsigned index0) const = 0; // word of IOMUX_PINCM<index0+1>; 0 past the last
    // PINCM.HYSTEN: input hysteresis on, where the pin has it (the 5 V-tolerant
    // open-drain pins only).
    virtual bool hysteresis_enabled(unsigned index0) const = 0;

  protected:
    ~IomuxView() = default;
};

// SYSCTL: the clock and brown-out settings.
class SysctlView {
  public:
    virtual uint32_t mclk_hz() const = 0;
    virtual uint32_t bor_level() const = 0;

  protected:
    ~SysctlView() = default;
};

} // namespace keldra::board
