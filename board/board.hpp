// SPDX-License-Identifier: MIT
// The board model: the single model of keldra's hardware (MSPM0C110x peripherals
// the firmware uses, the Cortex-M0+ NVIC and SCB, the motor driver lines and the
// sending device). Plain C++; the native tests and the emulator both drive it.
//
// Time is an event clock in reference cycles of 24 MHz ("cycles"). Peripheral
// behaviour follows only from the registers the firmware wrote.
//
// The board is the firmware's judge: it keeps its own register facts (the
// *_regs.hpp tables, never the firmware's chip/ header) and refuses, as a fault
// of the run, every access it does not implement (registers.hpp). What the
// manuals leave open is a Readings value (readings.hpp) fixed at construction:
// Board b({.overrun_loses = Readings::OverrunLoses::Incoming}).
//
// Its state is one value (save(), restore()): each model keeps its state in a
// plain struct apart from its wiring, which the board file connects once.
//
// The Board owns the models and shows each face as an object with a header of
// its own: the bus (bus(), bus.hpp), the NVIC (nvic.hpp), the SCB (scb.hpp),
// GPIOA's pins (gpio.hpp), the sending device (sender.hpp), the motor lines'
// trace (trace.hpp), the peripherals' views (timer(), uart(), iomux(),
// sysctl(): peripherals.hpp); the waveform (waveform.hpp) is written from the
// trace and the receive line's changes.
#pragma once

#include "bus.hpp"
#include "gpio.hpp"
#include "nvic.hpp"
#include "peripherals.hpp"
#include "readings.hpp"
#include "registers.hpp"
#include "scb.hpp"
#include "sender.hpp"
#include "time.hpp"
#include "trace.hpp"
#include "waveform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra::board {

// ---- the board ------------------------------------------------------------------
class Board {
  public:
    // `readings` settles what the manuals leave open (readings.hpp); the
    // defaults are the model's own reading.
    explicit Board(const Readings& readings = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The firmware's bus (bus.hpp).
    Bus& bus() { return bus_; }
    const Bus& bus() const { return bus_; }
    // The board's outputs to the core that runs the firmware: what is pending
    // in the NVIC may have changed (a line, an enable, a priority; with the
    // interrupts newly pending, as a mask), and the main clock's reference
    // cycles per CPU cycle. Null disconnects.
    void on_pending_change(std::function<void(uint32_t newly_pending)> to);
    void on_cpu_clock(std::function<void(uint32_t)> to);

    // The whole board as one immutable value (every model, the sender's
    // bursts, the trace, the refused accesses, the readings), and back. A
    // restore tells no listener: the core restores its own side with it.
    std::shared_ptr<const struct BoardState> save() const;
    void restore(const BoardState& state);
    // The board at power-on under `readings`: a fresh board's value.
    static std::shared_ptr<const BoardState> power_on(const Readings& readings);
    // The chip's system reset: every model (peripherals, NVIC, SCB, the
    // exception state) back to power-on. The sending device, the trace, time
    // and the refused accesses run on; the pins' new levels are traced.
    void reset_system();
    // The value's byte form (state_io.hpp), and back; decode throws
    // StateError for bytes that are no board's state.
    static void encode(const BoardState& state, class StateWriter& out);
    static std::shared_ptr<const BoardState> decode(class StateReader& in);

    // Time.
    Cycle now() const;
    // Earliest scheduled peripheral event, NEVER if none. Kept until the bus,
    // time, a raised timer event or the sender's schedule changes.
    Cycle next_event() const;
    void advance_to(Cycle t); // carries out every event due at or before t; now() = t
    const Readings& readings() const;
    // Reference cycles per CPU cycle (the main clock): 1 at 24 MHz.
    uint32_t cpu_cycle_length() const;

    Gpio& gpioa();
    Nvic& nvic();
    Scb& scb();
    class ExceptionState& exceptions(); // see exception_state.hpp
    Sender& sender();
    MotorTrace& trace();
    const MotorTrace& trace() const;

    // The peripherals as tests and reports see them (peripherals.hpp).
    const TimerView& timer() const;
    const UartView& uart() const;
    const IomuxView& iomux() const;
    const SysctlView& sysctl() const;
    // A hardware event of TIMG14: sets RIS bits (e.g. zero = 1); an unpowered
    // timer raises none.
    void timer_raise(uint32_t events);

  private:
    std::unique_ptr<class BoardImpl> impl_;
    Bus bus_;
    Cycle compute_next_event() const;
};

} // namespace keldra::board
