// SPDX-License-Identifier: MIT
// Inside of the board model: the peripheral models behind Board. Not part of the
// public interface. Each model keeps its own registers, and talks to the rest
// of the board only through its inputs (clock, pin function, the receive line,
// time) and outputs (interrupt line, pins, clock); board.cpp wires them.
#pragma once

#include "board.hpp"
#include "exception_state.hpp"
#include "gpio_regs.hpp"
#include "iomux_regs.hpp"
#include "peripherals.hpp"
#include "signal.hpp"
#include "sysctl_regs.hpp"
#include "timer_regs.hpp"
#include "uart_regs.hpp"

#include <functional>
#include <optional>

namespace keldra::board {

// The CPU interrupt event block (IIDX, IMASK, RIS, MIS, ISET, ICLR) of a peripheral.
struct CpuInt {
    uint32_t imask = 0, ris = 0;
    // The event whose IIDX value is not bit + 1 (see Readings), if any.
    unsigned remapped_bit = 32;
    uint32_t remapped_iidx = 0;
    uint32_t iset_ignored = 0;      // RIS bits a write to ISET leaves alone
    bool iclr_keeps_present = true; // see Readings
    uint32_t mis() const { return ris & imask; }
    // Reading IIDX acknowledges the event it names, unless this is a peek.
    uint32_t read(uint32_t offset, bool peek);
    // `present`: the events whose condition still holds, which ICLR leaves set.
    void write(uint32_t offset, uint32_t value, uint32_t present);
};

// Every model keeps its state in a plain struct of its own (XxxState), apart
// from its wiring (the board's time, the readings, its outputs): the board
// copies the states out and back as one value (BoardState).

// The power and reset registers' and the CPU interrupt event block's state.
struct PoweredState {
    CpuInt irq_;
    bool powered_ = false, reset_sticky_ = false;
};

// A powered model's whole state: the common block's and its own.
template <class Own> struct BlockState {
    PoweredState block;
    Own own;
};

// A peripheral behind the common power and reset registers, and, for those
// that raise interrupts, the CPU interrupt event block: this base serves both;
// a peripheral implements only its own registers. While unpowered its other
// registers read 0 and ignore writes; power-off and reset restore reset values.
// The bus has checked every access against the block's register table first.
class PoweredBlock : protected PoweredState {
  public:
    PoweredBlock(const Cycle& now, bool has_irq) : now_(now), has_irq_(has_irq) {}
    virtual ~PoweredBlock() = default;
    PoweredBlock(const PoweredBlock&) = delete;
    PoweredBlock& operator=(const PoweredBlock&) = delete;

    uint32_t read(uint32_t offset, bool peek);
    void write(uint32_t offset, uint32_t value);
    bool powered() const { return powered_; }

    Output<bool> irq; // the interrupt line: high while a masked event is pending

  protected:
    virtual uint32_t read_reg(uint32_t offset, bool peek) = 0;
    virtual void write_reg(uint32_t offset, uint32_t value) = 0;
    // Resets the block's own registers; the event block is reset here.
    virtual void reset_regs() = 0;
    // Brings time-dependent state up to now, before anything changes.
    virtual void settle() {}
    // Re-derives outputs (lines, pins, schedule) after a change.
    virtual void update() = 0;
    // Events whose condition is still present (ICLR cannot clear them).
    virtual uint32_t present_conditions() const { return 0; }
    // Sets the interrupt line from the masked events.
    void drive_line();

    const Cycle& now_;

    // A model's state out and back, with `own`, its own part.
    template <class Own> BlockState<Own> state_with(const Own& own) const {
        return {static_cast<const PoweredState&>(*this), own};
    }
    template <class Own> void restore_with(const BlockState<Own>& s, Own& own) {
        static_cast<PoweredState&>(*this) = s.block;
        own = s.own;
    }

  private:
    void reset_all();

    bool has_irq_;
};

struct GpioState {
    uint32_t dout_ = 0, doe_ = 0;
};

class GpioModel final : public PoweredBlock, protected GpioState {
  public:
    explicit GpioModel(const Cycle& now) : PoweredBlock(now, false) {}
    BlockState<GpioState> state() const { return state_with<GpioState>(*this); }
    void restore(const BlockState<GpioState>& s) { restore_with<GpioState>(s, *this); }
    struct Pins {
        uint32_t dout, doe;
        bool powered;
    };
    Output<Pins> pins; // every change of the output data or drivers

  protected:
    uint32_t read_reg(uint32_t offset, bool peek) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    void update() override;
};

struct TimerState {
    uint32_t clock_ = 1;
    uint32_t clkdiv_ = 0, clksel_ = 0, cclkctl_ = 0, cps_ = 0, ctrctl_ = 0, load_ = 0;
    uint32_t cc0_ = 0, ccctl0_ = 0;
    bool clock_on_ = false; // the counter clock, on from the first CLKEN write (TIMER_ERR_06)
    // While running, the counter held base_value_ at base_time_ and counts once
    // every tick_ cycles after it; while stopped it holds base_value_.
    bool running_ = false;
    Cycle base_time_ = 0, tick_ = 0, next_zero_ = NEVER, next_compare_ = NEVER;
    uint32_t base_value_ = 0;
};

class TimerModel final : public PoweredBlock, public TimerView, protected TimerState {
  public:
    TimerModel(const Cycle& now, const Readings& readings);
    BlockState<TimerState> state() const { return state_with<TimerState>(*this); }
    void restore(const BlockState<TimerState>& s) { restore_with<TimerState>(s, *this); }
    // Clock input: reference cycles per bus-clock cycle.
    void set_clock(uint32_t length);
    bool counting() const override { return running_; }
    Cycle period() const override;
    Cycle next_zero() const override { return next_zero_; }
    void zero_event(Cycle t);
    // Compare mode on CC0: the down count reaches CC0 (NEVER if it never does).
    Cycle next_compare() const { return next_compare_; }
    void compare_event(Cycle t);
    void raise(uint32_t events);

  protected:
    uint32_t read_reg(uint32_t offset, bool peek) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    void settle() override;
    void update() override;

  private:
    Cycle count_cycles() const; // reference cycles per count, 0 when unclocked
    uint32_t value_after(uint64_t counts) const;
    bool periodic() const;
};

// The receive FIFO's entries, oldest first.
class RxFifo {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint32_t front() const { return entries_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) % reg::uart::FIFO_DEPTH;
        --count_;
    }
    void push_back(uint32_t entry) {
        entries_[(head_ + count_) % reg::uart::FIFO_DEPTH] = entry;
        ++count_;
    }
    void clear() { head_ = count_ = 0; }

  private:
    uint32_t entries_[reg::uart::FIFO_DEPTH] = {};
    unsigned head_ = 0, count_ = 0;
};

// A character on the line as the receiver frames it.
struct UartFrame {
    Cycle start;    // falling edge of the start bit
    uint64_t bit64; // the receiver's bit time in 1/64 cycle
    unsigned data_bits;
    bool parity, even;
    Cycle sample(unsigned bit) const; // centre of frame bit `bit` (0 = start bit)
    unsigned stop_index() const { return 1 + data_bits + (parity ? 1 : 0); }
};

struct UartState {
    uint32_t clock_ = 1;
    bool routed_ = false;
    uint32_t clkdiv_ = 0, clksel_ = 0, ctl0_ = 0, lcrh_ = 0, ifls_ = 0, ibrd_ = 0, fbrd_ = 0;
    uint32_t latched_ibrd_ = 0, latched_fbrd_ = 0;
    RxFifo fifo_;
    unsigned overruns_ = 0, frame_errors_ = 0;
    bool overrun_flag_ = false; // the next stored entry carries OVRERR
    bool receiving_ = false;
    Cycle search_from_ = 0;     // the receiver looks for a start bit from here on
    Cycle timeout_due_ = NEVER; // RXTOSEL bit periods after the last character
    // Prediction of the next character, remade when the line or the settings change.
    mutable std::optional<UartFrame> frame_;
    mutable bool frame_valid_ = false;
};

class UartModel final : public PoweredBlock, public UartView, protected UartState {
  public:
    UartModel(const Cycle& now, const Readings& readings);
    BlockState<UartState> state() const { return state_with<UartState>(*this); }
    void restore(const BlockState<UartState>& s) { restore_with<UartState>(s, *this); }
    // The receive line's input: its level at a time, and the first falling
    // edge at or after a time (NEVER if none). The board file connects it.
    struct Line {
        std::function<Level(Cycle)> level_at;
        std::function<Cycle(Cycle)> next_falling_edge;
    };
    void connect_line(Line line) { line_ = std::move(line); }
    // The line's future changed (a send): the prediction is remade.
    void line_changed() { frame_valid_ = false; }
    // Clock input: reference cycles per bus-clock cycle.
    void set_clock(uint32_t length);
    // Pin input: the receive pin is routed to this UART (function, connected, input on).
    void set_rx_routed(bool routed);
    double bit_cycles() const override { return double(bit64()) / 64.0; }
    bool receiving() const override { return receiving_; }
    unsigned rx_level() const override { return unsigned(fifo_.size()); }
    unsigned overruns() const override { return overruns_; }
    unsigned frame_errors() const override { return frame_errors_; }
    Cycle next_completion() const; // the character in flight completes, NEVER if none
    void complete(Cycle t);
    Cycle next_timeout() const { return timeout_due_; } // receive timeout, NEVER if none
    void timeout(Cycle t);

  protected:
    uint32_t read_reg(uint32_t offset, bool peek) override;
    void write_reg(uint32_t offset, uint32_t value) override;
    void reset_regs() override;
    void update() override;
    uint32_t present_conditions() const override;

  private:
    using Frame = UartFrame;
    uint64_t bit64() const; // bit time in 1/64 reference cycle, 0 when off
    bool conditions() const;
    unsigned capacity() const;
    unsigned threshold() const;
    const std::optional<Frame>& frame() const;

    const Readings& readings_;
    Line line_;
};

struct IomuxState {
    uint32_t pincm_[reg::iomux::PINCM_COUNT] = {};
};

// IOMUX: the pin-mux words; always powered.
class IomuxModel final : public IomuxView, protected IomuxState {
  public:
    IomuxModel() = default;
    virtual ~IomuxModel() = default; // seen through its view
    IomuxModel(const IomuxModel&) = delete;
    IomuxModel& operator=(const IomuxModel&) = delete;
    const IomuxState& state() const { return *this; }
    void restore(const IomuxState& s) { static_cast<IomuxState&>(*this) = s; }
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);
    uint32_t word(unsigned index0) const { return pincm_[index0]; }
    uint32_t pincm(unsigned index0) const override {
        return index0 < reg::iomux::PINCM_COUNT ? word(index0) : 0;
    }
    bool hysteresis_enabled(unsigned index0) const override {
        return (pincm(index0) & reg::iomux::HYSTEN) != 0;
    }
    struct PinWord {
        unsigned index0;
        uint32_t word;
    };
    Output<PinWord> pin_function; // every write of a pin-mux word
};

struct SysctlState {
    uint32_t sysosccfg_ = reg::sysctl::SYSOSCCFG_RESET, mclkcfg_ = 0, borthreshold_ = 0;
};

// SYSCTL: the clock settings; always powered.
class SysctlModel final : public SysctlView, protected SysctlState {
  public:
    SysctlModel() = default;
    virtual ~SysctlModel() = default; // seen through its view
    SysctlModel(const SysctlModel&) = delete;
    SysctlModel& operator=(const SysctlModel&) = delete;
    const SysctlState& state() const { return *this; }
    void restore(const SysctlState& s) { static_cast<SysctlState&>(*this) = s; }
    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);
    uint32_t mclk_hz() const override;
    uint32_t cpu_cycle_length() const; // reference cycles per CPU (and bus) cycle
    uint32_t bor_level() const override {
        return borthreshold_ & reg::sysctl::BORTHRESHOLD_LEVEL_MASK;
    }
    Output<uint32_t> clock; // cpu_cycle_length(), on every change
};

// The whole board as one plain value: every model's state, the sender's
// bursts, the trace, and the refused accesses.
struct BoardState {
    Readings readings;
    Cycle now = 0;
    Gpio gpio;
    Nvic nvic;
    Scb scb;
    ExceptionStack exceptions;
    SenderState sender;
    MotorTrace trace;
    std::vector<BusAccess> unclaimed;
    std::vector<Unmodelled> unmodelled;
    uint32_t cpu_cycle_length = 1;
    BlockState<GpioState> gpio_model;
    IomuxState iomux;
    SysctlState sysctl;
    BlockState<TimerState> timer;
    BlockState<UartState> uart;
};

class BoardImpl {
  public:
    explicit BoardImpl(const Readings& readings);
    BoardState state() const;
    void restore(const BoardState& s);

    Readings readings; // the board's value restores it; the models keep a reference
    Cycle now = 0;
    Gpio gpio; // the pins as the GPIO's outputs last set them
    Nvic nvic;
    Scb scb;
    ExceptionState exceptions{nvic, scb};
    Sender sender;
    MotorTrace trace;
    std::vector<BusAccess> unclaimed;
    std::vector<Unmodelled> unmodelled;
    uint32_t cpu_cycle_length = 1;

    GpioModel gpio_model{now};
    IomuxModel iomux;
    SysctlModel sysctl;
    TimerModel timer{now, readings};
    UartModel uart{now, readings};

    // The earliest peripheral event, kept until the bus, time, a raised timer
    // event or the sender's schedule changes.
    mutable bool next_known = false;
    mutable Cycle next = 0;

    // The board's outputs to the core (Board::on_pending_change, on_cpu_clock).
    Output<uint32_t> pending_change; // the interrupts newly pending
    Output<uint32_t> cpu_clock;

    void record_motor_lines();
    // An interrupt line into the NVIC; the core hears of a change in what is pending.
    void set_irq_line(unsigned irq, bool high);
    uint32_t bus_read(unsigned block, uint32_t offset, bool peek);
    bool block_powered(unsigned block) const; // always, for a block without power control
    void bus_write(unsigned block, uint32_t offset, uint32_t value);
};

} // namespace keldra::board
