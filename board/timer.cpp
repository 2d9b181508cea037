// SPDX-License-Identifier: MIT
// TIMG14: the counter is computed from time, never stepped; only the zero event and
// the down-count compare event on CC0 are scheduled.
#include "board_impl.hpp"

#include <bit>

namespace keldra::board {

namespace tm = reg::timer;

namespace {
constexpr uint32_t CVAE_LOAD = 0, CVAE_ZERO = 2;
constexpr uint32_t CLKSEL_SOURCES = tm::CLKSEL_LFCLK | tm::CLKSEL_MFCLK | tm::CLKSEL_BUSCLK;
} // namespace

TimerModel::TimerModel(const Cycle& now, const Readings& readings) : PoweredBlock(now, true) {
    irq_.remapped_bit = unsigned(std::countr_zero(tm::INT_ZERO));
    irq_.remapped_iidx = readings.timer_zero_iidx;
    irq_.iclr_keeps_present = readings.iclr_keeps_present;
}

void TimerModel::set_clock(uint32_t length) {
    settle();
    clock_ = length;
    update();
}

Cycle TimerModel::count_cycles() const {
    // Only the bus clock is modelled: with LFCLK or MFCLK selected the counter gets
    // no clock and stands still.
    if ((clksel_ & CLKSEL_SOURCES) != tm::CLKSEL_BUSCLK) return 0;
    return Cycle{clock_} * ((clkdiv_ & tm::CLKDIV_RATIO_MASK) + 1) *
           ((cps_ & tm::CPS_PCNT_MASK) + 1);
}

// REPEAT 0 stops at zero; the other codes (1, 3 and the reserved ones) reload.
bool TimerModel::periodic() const { return (ctrctl_ & tm::CTRCTL_REPEAT_MASK) != 0; }

// Down-count: from base_value_ to 0, then each further count reloads LOAD first.
uint32_t TimerModel::value_after(uint64_t counts) const {
    if (counts <= base_value_) return base_value_ - uint32_t(counts);
    counts -= uint64_t{base_value_} + 1;
    return load_ - uint32_t(counts % (uint64_t{load_} + 1));
}

Cycle TimerModel::period() const {
    return running_ && periodic() ? (uint64_t{load_} + 1) * tick_ : 0;
}

void TimerModel::settle() {
    if (!running_) return;
    // Move the base to the last count edge, keeping the count clock's phase.
    const uint64_t counts = (now_ - base_time_) / tick_;
    base_value_ = value_after(counts);
    base_time_ += counts * tick_;
}

void TimerModel::update() {
    const Cycle tick = count_cycles();
    // Up and up/down counting are not modelled: in those modes the counter holds.
    const bool down = (ctrctl_ & tm::CTRCTL_CM_MASK) == 0;
    const bool run = powered() && (ctrctl_ & tm::CTRCTL_EN) && clock_on_ && tick != 0 && down;
    // Starting, or a new count clock, starts the prescaler afresh.
    if (run && !(running_ && tick == tick_)) base_time_ = now_;
    running_ = run;
    tick_ = run ? tick : 0;
    if (running_) {
        // Counting from 0 (after a zero event) the next zero is a full period away.
        const uint64_t to_zero = base_value_ != 0 ? base_value_ : uint64_t{load_} + 1;
        next_zero_ = base_time_ + to_zero * tick_;
    } else {
        next_zero_ = NEVER;
    }
    // In compare mode the counter reaching CC0 on its way down raises CCD0: the next
    // time it gets there from base_value_, this period or the next.
    if (running_ && !(ccctl0_ & tm::CCCTL_COC) && cc0_ <= load_) {
        const uint64_t to_cc0 = base_value_ > cc0_ ? uint64_t{base_value_} - cc0_
                                                   : uint64_t{base_value_} + 1 + load_ - cc0_;
        next_compare_ = base_time_ + to_cc0 * tick_;
    } else {
        next_compare_ = NEVER;
    }
    drive_line();
}

void TimerModel::zero_event(Cycle t) {
    irq_.ris |= tm::INT_ZERO;
    base_time_ = t;
    base_value_ = 0;
    if (!periodic()) ctrctl_ &= ~tm::CTRCTL_EN; // one-shot: stops at zero
    update();
}

void TimerModel::compare_event(Cycle t) {
    irq_.ris |= tm::INT_CCD0;
    base_time_ = t;
    base_value_ = cc0_;
    update();
}

void TimerModel::raise(uint32_t events) {
    if (!powered()) return; // an unpowered block raises nothing
    irq_.ris |= events;
    update();
}

uint32_t TimerModel::read_reg(uint32_t offset, bool) {
    switch (offset) {
    case tm::CLKDIV:
        return clkdiv_;
    case tm::CLKSEL:
        return clksel_;
    case tm::CCLKCTL:
        return cclkctl_;
    case tm::CPS:
        return cps_;
    case tm::CTRCTL:
        return ctrctl_;
    case tm::LOAD:
        return load_;
    case tm::CC_01_0:
        return cc0_;
    case tm::CCCTL_01_0:
        return ccctl0_;
    case tm::CTR:
        return running_ ? value_after((now_ - base_time_) / tick_) : base_value_;
    default:
        return 0;
    }
}

void TimerModel::write_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
    case tm::CLKDIV:
        clkdiv_ = value & tm::CLKDIV_RATIO_MASK;
        break;
    case tm::CLKSEL:
        clksel_ = value;
        break;
    case tm::CCLKCTL:
        // Erratum TIMER_ERR_06: writing 0 to CLKEN does not stop the timer; only a
        // reset or power-off turns the counter clock off once it is on.
        cclkctl_ = value & tm::CCLKCTL_CLKEN;
        clock_on_ = clock_on_ || cclkctl_ != 0;
        break;
    case tm::CPS:
        cps_ = value & tm::CPS_PCNT_MASK;
        break;
    case tm::LOAD:
        load_ = value;
        break;
    case tm::CC_01_0:
        cc0_ = value;
        break;
    case tm::CCCTL_01_0:
        ccctl0_ = value;
        break;
    case tm::CTR:
        base_value_ = value;
        break;
    case tm::CTRCTL: {
        const bool starts = !(ctrctl_ & tm::CTRCTL_EN) && (value & tm::CTRCTL_EN);
        ctrctl_ = value;
        if (starts) {
            const uint32_t cvae = (value & tm::CTRCTL_CVAE_MASK) >> tm::CTRCTL_CVAE_SHIFT;
            if (cvae == CVAE_LOAD) base_value_ = load_;
            if (cvae == CVAE_ZERO) base_value_ = 0;
        }
        break;
    }
    default:
        break;
    }
}

void TimerModel::reset_regs() {
    clkdiv_ = clksel_ = cclkctl_ = cps_ = ctrctl_ = load_ = cc0_ = ccctl0_ = 0;
    running_ = clock_on_ = false;
    base_value_ = 0;
}

} // namespace keldra::board
