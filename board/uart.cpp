// SPDX-License-Identifier: MIT
// UART0's receiver: frames the sender's line waveform with its own bit clock, as a
// real receiver does, so a baud mismatch garbles characters by itself. The
// transmitter is not modelled (nothing here listens to TX).
#include "board_impl.hpp"

#include <bit>

namespace keldra::board {

namespace ur = reg::uart;

namespace {
constexpr unsigned WLEN_MIN_BITS = 5;

// RXIFLSEL codes, both forms of 1/4 and of full (see the register map).
unsigned threshold_of(uint32_t code) {
    switch (code) {
    case 0:
    case 1:
        return ur::FIFO_DEPTH / 4;
    case 2:
        return ur::FIFO_DEPTH / 2;
    case 3:
        return 3 * ur::FIFO_DEPTH / 4;
    case 4:
    case 5:
        return ur::FIFO_DEPTH;
    default:
        return 1; // 7: not empty; 6 is reserved
    }
}
} // namespace

UartModel::UartModel(const Cycle& now, const Readings& readings)
    : PoweredBlock(now, true), readings_(readings) {
    irq_.remapped_bit = unsigned(std::countr_zero(ur::INT_RX));
    irq_.remapped_iidx = readings.uart_rx_iidx;
    irq_.iset_ignored = readings.uart_iset_linc0 ? 0 : ur::INT_LINC0;
    irq_.iclr_keeps_present = readings.iclr_keeps_present;
}

void UartModel::set_clock(uint32_t length) {
    clock_ = length;
    update();
}

void UartModel::set_rx_routed(bool routed) {
    routed_ = routed;
    update();
}

// The receive event's condition: the FIFO at its threshold.
uint32_t UartModel::present_conditions() const {
    return fifo_.size() >= threshold() ? ur::INT_RX : 0;
}

Cycle UartFrame::sample(unsigned bit) const {
    return start + (2 * uint64_t{bit} + 1) * bit64 / 128;
}

uint64_t UartModel::bit64() const {
    if (!powered() || !(clksel_ & ur::CLKSEL_BUSCLK) || latched_ibrd_ == 0) return 0;
    const uint64_t oversampling =
        ur::oversampling_of((ctl0_ & ur::CTL0_HSE_MASK) >> ur::CTL0_HSE_SHIFT);
    if (oversampling == 0) return 0; // reserved code
    return uint64_t{clock_} * ((clkdiv_ & ur::CLKDIV_RATIO_MASK) + 1) * oversampling *
           (uint64_t{latched_ibrd_} * 64 + latched_fbrd_);
}

bool UartModel::conditions() const {
    // Only plain UART mode is modelled; the other modes leave the receiver off.
    return powered() && (ctl0_ & ur::CTL0_ENABLE) && (ctl0_ & ur::CTL0_RXE) &&
           (ctl0_ & ur::CTL0_MODE_MASK) == 0 && bit64() != 0 && routed_;
}

unsigned UartModel::capacity() const { return (ctl0_ & ur::CTL0_FEN) ? ur::FIFO_DEPTH : 1; }

unsigned UartModel::threshold() const {
    if (!(ctl0_ & ur::CTL0_FEN)) return 1;
    if (readings_.rx_early_level != 0) return readings_.rx_early_level;
    return threshold_of((ifls_ & ur::IFLS_RXIFLSEL_MASK) >> ur::IFLS_RXIFLSEL_SHIFT);
}

void UartModel::update() {
    const bool on = conditions();
    if (on && !receiving_) search_from_ = now_;
    receiving_ = on;
    // Settings may have changed: a character in flight is framed with the new ones.
    frame_valid_ = false;
    drive_line();
}

const std::optional<UartModel::Frame>& UartModel::frame() const {
    const Line& line = line_;
    if (frame_valid_) return frame_;
    frame_valid_ = true;
    frame_.reset();
    if (!receiving_) return frame_;
    const unsigned wlen = (lcrh_ & ur::LCRH_WLEN_MASK) >> ur::LCRH_WLEN_SHIFT;
    Frame f{0, bit64(), WLEN_MIN_BITS + wlen, (lcrh_ & ur::LCRH_PEN) != 0,
            (lcrh_ & ur::LCRH_EPS) != 0};
    for (Cycle from = search_from_;;) {
        f.start = line.next_falling_edge(from);
        if (f.start == NEVER) break;
        if (line.level_at(f.sample(0)) == Level::Low) {
            frame_ = f;
            break;
        }
        from = f.sample(0) + 1; // false start: high again at mid-bit
    }
    return frame_;
}

Cycle UartModel::next_completion() const {
    const auto& f = frame();
    return f ? f->sample(f->stop_index()) : NEVER;
}

void UartModel::complete(Cycle) {
    const auto fr = frame();
    if (!fr) return;
    const Frame& f = *fr;
    auto high = [&](unsigned bit) { return line_.level_at(f.sample(bit)) == Level::High; };

    uint32_t entry = 0;
    for (unsigned i = 0; i < f.data_bits; ++i)
        entry |= uint32_t{high(1 + i)} << i;
    bool all_low = entry == 0;
    if (f.parity) {
        const bool p = high(1 + f.data_bits);
        const bool odd = ((std::popcount(entry) + (p ? 1 : 0)) & 1) != 0;
        if (odd == f.even) entry |= ur::RXDATA_PARERR;
        all_low = all_low && !p;
    }
    if (!high(f.stop_index())) {
        entry |= ur::RXDATA_FRMERR;
        if (all_low) entry |= ur::RXDATA_BRKERR;
        ++frame_errors_;
        irq_.ris |= ur::INT_FRMERR;
    }
    const bool keep_newest = readings_.overrun_loses == Readings::OverrunLoses::Oldest;
    if (fifo_.size() >= capacity() && keep_newest) {
        // Overrun: the oldest entry is overwritten; the one stored carries the flag.
        ++overruns_;
        irq_.ris |= ur::INT_OVRERR;
        fifo_.pop_front();
        fifo_.push_back(entry | ur::RXDATA_OVRERR);
        if (fifo_.size() >= threshold()) irq_.ris |= ur::INT_RX;
    } else if (fifo_.size() >= capacity()) {
        // Overrun: the incoming character is lost, the FIFO keeps its contents.
        ++overruns_;
        overrun_flag_ = true;
        irq_.ris |= ur::INT_OVRERR;
    } else {
        if (overrun_flag_) entry |= ur::RXDATA_OVRERR;
        overrun_flag_ = false;
        fifo_.push_back(entry);
        if (fifo_.size() >= threshold()) irq_.ris |= ur::INT_RX;
    }
    search_from_ = f.sample(f.stop_index()) + 1;
    // The receive timeout counts from the stop bit's sample, or, in the other
    // reading, from the start bit's falling edge.
    const uint32_t rxtosel = (ifls_ & ur::IFLS_RXTOSEL_MASK) >> ur::IFLS_RXTOSEL_SHIFT;
    const Cycle from = readings_.rx_timeout_from == Readings::TimeoutFrom::StartBit
                           ? f.start
                           : f.sample(f.stop_index());
    timeout_due_ = rxtosel == 0 ? NEVER : from + rxtosel * f.bit64 / 64;
    update();
}

// The line stayed idle for RXTOSEL bit periods: a timeout if data waits and the
// timeout is still on. A character begun before then re-arms it when it completes.
void UartModel::timeout(Cycle t) {
    timeout_due_ = NEVER;
    const auto& next = frame();
    const bool started = next && next->start < t;
    if (!receiving_ || started || fifo_.empty() || !(ifls_ & ur::IFLS_RXTOSEL_MASK)) return;
    irq_.ris |= ur::INT_RTOUT;
    update();
}

uint32_t UartModel::read_reg(uint32_t offset, bool peek) {
    switch (offset) {
    case ur::CLKDIV:
        return clkdiv_;
    case ur::CLKSEL:
        return clksel_;
    case ur::CTL0:
        return ctl0_;
    case ur::LCRH:
        return lcrh_;
    case ur::IFLS:
        return ifls_;
    case ur::IBRD:
        return ibrd_;
    case ur::FBRD:
        return fbrd_;
    case ur::STAT: {
        uint32_t s = ur::STAT_TXFE;
        if (fifo_.empty()) s |= ur::STAT_RXFE;
        if (fifo_.size() >= capacity()) s |= ur::STAT_RXFF;
        return s;
    }
    case ur::RXDATA: {
        if (fifo_.empty()) return 0;
        const uint32_t entry = fifo_.front();
        if (peek) return entry;
        fifo_.pop_front();
        // The receive timeout's event clears when reads empty the FIFO (SLAU846A,
        // UART interrupts).
        if (fifo_.empty() && (irq_.ris & ur::INT_RTOUT)) {
            irq_.ris &= ~ur::INT_RTOUT;
            drive_line();
        }
        return entry;
    }
    default:
        return 0;
    }
}

void UartModel::write_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
    case ur::CLKDIV:
        clkdiv_ = value & ur::CLKDIV_RATIO_MASK;
        break;
    case ur::CLKSEL:
        clksel_ = value;
        break;
    case ur::CTL0:
        ctl0_ = value;
        break;
    case ur::IFLS:
        ifls_ = value;
        break;
    case ur::IBRD:
        ibrd_ = value & ur::IBRD_MASK;
        break;
    case ur::FBRD:
        fbrd_ = value & ur::FBRD_MASK;
        break;
    case ur::LCRH:
        // The divisors take effect only with a write to LCRH.
        lcrh_ = value;
        latched_ibrd_ = ibrd_;
        latched_fbrd_ = fbrd_;
        break;
    default:
        break; // TXDATA: the transmitter is not modelled
    }
}

void UartModel::reset_regs() {
    clkdiv_ = clksel_ = ctl0_ = lcrh_ = ifls_ = ibrd_ = fbrd_ = 0;
    latched_ibrd_ = latched_fbrd_ = 0;
    fifo_.clear();
    overrun_flag_ = false;
    timeout_due_ = NEVER;
}

} // namespace keldra::board
