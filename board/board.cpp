// The board: bus decoding, the event clock and the views for tests.
#include "board_impl.hpp"

#include "wiring.hpp"

#include <algorithm>
#include <stdexcept>

namespace keldra::board {

namespace {

struct Block {
    uint32_t base, size;
    bool holds(uint32_t addr) const { return addr >= base && addr - base < size; }
};

constexpr Block GPIOA{mspm0::gpio::GPIOA_BASE, mspm0::gpio::BLOCK_SIZE};
constexpr Block IOMUX{mspm0::iomux::BASE, mspm0::iomux::BLOCK_SIZE};
constexpr Block SYSCTL{mspm0::sysctl::BASE, mspm0::sysctl::BLOCK_SIZE};
constexpr Block TIMG14{mspm0::timer::TIMG14_BASE, mspm0::timer::BLOCK_SIZE};
constexpr Block UART0{mspm0::uart::UART0_BASE, mspm0::uart::BLOCK_SIZE};
constexpr Block NVIC{mspm0::nvic::ISER,
                     mspm0::nvic::IPR0 + 4 * mspm0::nvic::IPR_COUNT - mspm0::nvic::ISER};
constexpr Block SCB{mspm0::scb::CPUID, mspm0::scb::SHPR3 + 4 - mspm0::scb::CPUID};

uint32_t lane_mask(unsigned size) { return size == 4 ? ~0u : (1u << (8 * size)) - 1; }

} // namespace

BoardImpl::BoardImpl(const Readings& r)
    : readings(r), sysosccfg(mspm0::sysctl::SYSOSCCFG_RESET), mclkcfg(mspm0::sysctl::MCLKCFG_RESET),
      borthreshold(mspm0::sysctl::BORTHRESHOLD_RESET) {
    record_motor_lines();
}

void BoardImpl::record_motor_lines() {
    trace.record(now, {gpio.level(wiring::MOTOR_ENABLE_PIN), gpio.level(wiring::MOTOR_OPEN_PIN),
                       gpio.level(wiring::MOTOR_CLOSE_PIN)});
}

uint32_t BoardImpl::bus_read(uint32_t addr, bool peek) {
    if (GPIOA.holds(addr)) return gpio_model.read(addr - GPIOA.base, peek);
    if (IOMUX.holds(addr)) return iomux_read(addr - IOMUX.base);
    if (SYSCTL.holds(addr)) return sysctl_read(addr - SYSCTL.base);
    if (TIMG14.holds(addr)) return timer.read(addr - TIMG14.base, peek);
    if (UART0.holds(addr)) return uart.read(addr - UART0.base, peek);
    if (NVIC.holds(addr)) return nvic.read(addr);
    return scb.read(addr);
}

void BoardImpl::bus_write(uint32_t addr, uint32_t value) {
    if (GPIOA.holds(addr)) return gpio_model.write(addr - GPIOA.base, value);
    if (IOMUX.holds(addr)) return iomux_write(addr - IOMUX.base, value);
    if (SYSCTL.holds(addr)) return sysctl_write(addr - SYSCTL.base, value);
    if (TIMG14.holds(addr)) return timer.write(addr - TIMG14.base, value);
    if (UART0.holds(addr)) return uart.write(addr - UART0.base, value);
    // Either may set a priority the execution priority depends on.
    exceptions.priorities_changed();
    if (NVIC.holds(addr)) return nvic.write(addr, value);
    scb.write(addr, value);
}

// An access no model answers, or one the bus cannot carry out (misaligned).
bool BoardImpl::refuse(Board& board, const BusAccess& a) {
    if (a.addr % a.size == 0 && board.claims(a.addr)) return false;
    unclaimed.push_back(a);
    if (board.on_unclaimed) board.on_unclaimed(a);
    return true;
}

Board::Board(const Readings& readings) : impl_(std::make_unique<BoardImpl>(readings)) {}
Board::~Board() = default;

bool Board::claims(uint32_t addr) const {
    for (const Block& b : {GPIOA, IOMUX, SYSCTL, TIMG14, UART0, NVIC, SCB}) {
        if (b.holds(addr)) return true;
    }
    return false;
}

uint32_t Board::read(uint32_t addr, unsigned size) {
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("bus access size");
    next_known_ = false; // reads may have side effects
    const BusAccess a{impl_->now, addr, false, size, 0};
    if (on_access) on_access(a);
    if (impl_->refuse(*this, a)) return 0;
    // A narrow read is the matching lanes of the word.
    const uint32_t word = impl_->bus_read(addr & ~3u, false);
    return (word >> (8 * (addr & 3u))) & lane_mask(size);
}

void Board::write(uint32_t addr, uint32_t value, unsigned size) {
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("bus access size");
    next_known_ = false;
    value &= lane_mask(size);
    const BusAccess a{impl_->now, addr, true, size, value};
    if (on_access) on_access(a);
    if (impl_->refuse(*this, a)) return;
    if (size == 4) return impl_->bus_write(addr, value);
    // A narrow write merges into the word as it reads now (without read side effects).
    const uint32_t aligned = addr & ~3u;
    const unsigned shift = 8 * (addr & 3u);
    const uint32_t mask = lane_mask(size) << shift;
    const uint32_t old = impl_->bus_read(aligned, true);
    impl_->bus_write(aligned, (old & ~mask) | (value << shift));
}

const std::vector<BusAccess>& Board::unclaimed() const { return impl_->unclaimed; }

Cycle Board::now() const { return impl_->now; }

Cycle Board::next_event() const {
    if (!next_known_ || next_for_sends_ != impl_->sender.revision()) {
        next_ = compute_next_event();
        next_for_sends_ = impl_->sender.revision();
        next_known_ = true;
    }
    return next_;
}

Cycle Board::compute_next_event() const {
    const Cycle e = std::min({impl_->timer.next_zero(), impl_->timer.next_compare(),
                              impl_->uart.next_completion(), impl_->uart.next_timeout()});
    // A character re-framed after a settings change may be overdue: it is due now.
    return e == NEVER ? NEVER : std::max(e, impl_->now);
}

void Board::advance_to(Cycle t) {
    BoardImpl& b = *impl_;
    t = std::max(t, b.now); // time never runs backwards
    // The next event stays known across the move to t: it lies after t.
    for (Cycle e = next_event(); e <= t && e != NEVER; e = next_event()) {
        next_known_ = false;
        b.now = e;
        // Both timer events are looked at before either moves the counter on.
        const bool zero = b.timer.next_zero() <= e, compare = b.timer.next_compare() <= e;
        if (zero) b.timer.zero_event(e);
        if (compare) b.timer.compare_event(e);
        if (b.uart.next_completion() <= e) b.uart.complete(e);
        if (b.uart.next_timeout() <= e) b.uart.timeout(e);
    }
    b.now = t;
}

const Readings& Board::readings() const { return impl_->readings; }

uint32_t Board::cpu_cycle_length() const { return impl_->cpu_cycle_length(); }

Gpio& Board::gpioa() { return impl_->gpio; }
Nvic& Board::nvic() { return impl_->nvic; }
Scb& Board::scb() { return impl_->scb; }
ExceptionState& Board::exceptions() { return impl_->exceptions; }
Sender& Board::sender() { return impl_->sender; }
MotorTrace& Board::trace() { return impl_->trace; }
const MotorTrace& Board::trace() const { return impl_->trace; }

uint32_t Board::pincm(unsigned index0) const {
    return index0 < mspm0::iomux::PINCM_COUNT ? impl_->pincm[index0] : 0;
}
bool Board::hysteresis_enabled(unsigned index0) const {
    return (pincm(index0) & mspm0::iomux::HYSTEN) != 0;
}
uint32_t Board::mclk_hz() const { return impl_->mclk_hz(); }
uint32_t Board::bor_level() const {
    return impl_->borthreshold & mspm0::sysctl::BORTHRESHOLD_LEVEL_MASK;
}
bool Board::timer_counting() const { return impl_->timer.counting(); }
Cycle Board::timer_period() const { return impl_->timer.period(); }
Cycle Board::timer_next_zero() const { return impl_->timer.next_zero(); }
void Board::timer_raise(uint32_t events) {
    next_known_ = false;
    impl_->timer.raise(events);
}
double Board::uart_bit_cycles() const { return impl_->uart.bit_cycles(); }
bool Board::uart_receiving() const { return impl_->uart.receiving(); }
unsigned Board::uart_rx_level() const { return impl_->uart.rx_level(); }
unsigned Board::uart_overruns() const { return impl_->uart.overruns(); }
unsigned Board::uart_frame_errors() const { return impl_->uart.frame_errors(); }

} // namespace keldra::board
