// SPDX-License-Identifier: MIT
// The board file: which block answers where on the bus, the strict check of
// every access against the blocks' register tables, and the wiring of the
// models' outputs to their inputs (interrupt lines, clock, pin functions, pins).
#include "board_impl.hpp"

#include "wiring.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace keldra::board {

namespace {

// The order must match BLOCKS below: read() and write() turn a BLOCKS pointer into this id by
// subtracting the array's start, so a block added to one list has to go at the same place in the
// other.
enum BlockId : unsigned { GPIOA, IOMUX, SYSCTL, TIMG14, UART0, NVIC, SCB };

constexpr std::span<const reg::Register> NONE{};
// Each row gives name, base, size and up to three register tables; NONE fills the slots a block
// does not need. Index i here is BlockId i.
constexpr reg::BlockFacts BLOCKS[] = {
    {"GPIOA",
     reg::gpio::GPIOA_BASE,
     reg::gpio::BLOCK_SIZE,
     {reg::power::TABLE, reg::gpio::CPU_INT.regs, reg::gpio::TABLE}},
    {"IOMUX", reg::iomux::BASE, reg::iomux::BLOCK_SIZE, {reg::iomux::TABLE, NONE, NONE}},
    {"SYSCTL", reg::sysctl::BASE, reg::sysctl::BLOCK_SIZE, {reg::sysctl::TABLE, NONE, NONE}},
    {"TIMG14",
     reg::timer::TIMG14_BASE,
     reg::timer::BLOCK_SIZE,
     {reg::power::TABLE, reg::timer::CPU_INT.regs, reg::timer::TABLE}},
    {"UART0",
     reg::uart::UART0_BASE,
     reg::uart::BLOCK_SIZE,
     {reg::power::TABLE, reg::uart::CPU_INT.regs, reg::uart::TABLE}},
    {"NVIC", reg::nvic::BASE, reg::nvic::BLOCK_SIZE, {reg::nvic::TABLE, NONE, NONE}},
    {"SCB", reg::scb::BASE, reg::scb::BLOCK_SIZE, {reg::scb::TABLE, NONE, NONE}},
};

const reg::BlockFacts* block_at(uint32_t addr) {
    // Checking addr >= base first keeps the unsigned subtraction from wrapping, and comparing the
    // difference with the size avoids computing base + size, which could overflow.
    for (const reg::BlockFacts& b : BLOCKS)
        if (addr >= b.base && addr - b.base < b.size) return &b;
    return nullptr;
}

// Four bytes is a case of its own because shifting a 32-bit value by 32 is undefined. One byte
// gives 0xff, two give 0xffff.
uint32_t lane_mask(unsigned size) { return size == 4 ? ~0u : (1u << (8 * size)) - 1; }

std::string hex(uint32_t v) {
    // Two characters of prefix, eight digits and the terminating zero.
    char text[11];
    (void)std::snprintf(text, sizeof text, "0x%08x", unsigned(v));
    return text;
}

// Names one element of a repeated register by its distance from the first. With stride 4, an
// offset 8 past r.offset gives i = 2: "[2]" is appended when first is negative, "3" when first is
// 1.
std::string reg_name(const reg::BlockFacts& b, const reg::Register& r, uint32_t offset) {
    std::string name = std::string(b.name) + "." + std::string(r.name);
    if (r.count == 1) return name;
    const unsigned i = (offset - r.offset) / r.stride;
    return r.first < 0 ? name + "[" + std::to_string(i) + "]" : name + std::to_string(r.first + i);
}

// A PINCM word routes the pin to UART0's receiver: its function, connected, input on.
bool routes_uart0_rx(uint32_t word) {
    namespace io = reg::iomux;
    return (word & io::PF_MASK) == io::UART0_RX_PF && (word & io::PC) && (word & io::INENA);
}

} // namespace

std::string Unmodelled::describe() const {
    const std::string what = access.write ? "write of " + hex(access.value) + " to " : "read of ";
    return what + reg + " (" + hex(access.addr) + "): " + why;
}

BoardImpl::BoardImpl(const Readings& r) : readings(r) {
    // Interrupt lines to the NVIC.
    timer.irq.connect([this](bool high) { set_irq_line(wiring::TIMG14_IRQ, high); });
    uart.irq.connect([this](bool high) { set_irq_line(wiring::UART0_IRQ, high); });
    // The main clock to the CPU and both peripherals' bus clock.
    cpu_cycle_length = sysctl.cpu_cycle_length();
    sysctl.clock.connect([this](uint32_t length) {
        cpu_cycle_length = length;
        timer.set_clock(length);
        uart.set_clock(length);
        cpu_clock(length);
    });
    timer.set_clock(cpu_cycle_length);
    uart.set_clock(cpu_cycle_length);
    // Pin functions: the receive pin's word decides whether UART0 hears the line.
    iomux.pin_function.connect([this](IomuxModel::PinWord p) {
        if (p.index0 == wiring::UART0_RX_PINCM) uart.set_rx_routed(routes_uart0_rx(p.word));
    });
    // GPIOA's pins: the view for tests and the motor lines' trace.
    gpio_model.pins.connect([this](GpioModel::Pins p) {
        gpio.dout_ = p.dout;
        gpio.doe_ = p.doe;
        gpio.powered_ = p.powered;
        record_motor_lines();
    });
    // The receive line: what the sender puts on it, and its changes.
    uart.connect_line({[this](Cycle t) { return sender.line_at(t); },
                       [this](Cycle t) { return sender.next_falling_edge(t); }});
    sender.on_change([this] {
        uart.line_changed();
        next_known = false;
    });
    record_motor_lines();
}

BoardState BoardImpl::state() const {
    return {readings,
            now,
            gpio,
            nvic,
            scb,
            exceptions.state(),
            sender.state(),
            trace,
            unclaimed,
            unmodelled,
            cpu_cycle_length,
            gpio_model.state(),
            iomux.state(),
            sysctl.state(),
            timer.state(),
            uart.state()};
}

// Every output stays quiet: the core that listens restores its own side.
void BoardImpl::restore(const BoardState& s) {
    readings = s.readings;
    now = s.now;
    gpio = s.gpio;
    nvic = s.nvic;
    scb = s.scb;
    exceptions.restore(s.exceptions);
    sender.restore(s.sender);
    trace = s.trace;
    unclaimed = s.unclaimed;
    unmodelled = s.unmodelled;
    cpu_cycle_length = s.cpu_cycle_length;
    gpio_model.restore(s.gpio_model);
    iomux.restore(s.iomux);
    sysctl.restore(s.sysctl);
    timer.restore(s.timer);
    uart.restore(s.uart);
    next_known = false;
}

void BoardImpl::set_irq_line(unsigned irq, bool high) {
    const uint32_t before = nvic.pending_mask();
    nvic.set_line(irq, high);
    if (nvic.pending_mask() != before) pending_change(nvic.pending_mask() & ~before);
}

// Stamps the row with now, so whoever moves time must set now before running a model that can
// change a pin.
void BoardImpl::record_motor_lines() {
    trace.record(now, {gpio.level(wiring::MOTOR_ENABLE_PIN), gpio.level(wiring::MOTOR_OPEN_PIN),
                       gpio.level(wiring::MOTOR_CLOSE_PIN)});
}

bool BoardImpl::block_powered(unsigned block) const {
    switch (block) {
    case GPIOA:
        return gpio_model.powered();
    case TIMG14:
        return timer.powered();
    case UART0:
        return uart.powered();
    default:
        return true;
    }
}

// With peek set, the blocks that take it are read without side effects; write() relies on this to
// merge narrow writes. The NVIC and SCB models expect full addresses, so their base is added back.
uint32_t BoardImpl::bus_read(unsigned block, uint32_t offset, bool peek) {
    switch (block) {
    case GPIOA:
        return gpio_model.read(offset, peek);
    case IOMUX:
        return iomux.read(offset);
    case SYSCTL:
        return sysctl.read(offset);
    case TIMG14:
        return timer.read(offset, peek);
    case UART0:
        return uart.read(offset, peek);
    case NVIC:
        return nvic.read(reg::nvic::BASE + offset);
    default:
        return scb.read(reg::scb::BASE + offset);
    }
}

void BoardImpl::bus_write(unsigned block, uint32_t offset, uint32_t value) {
    switch (block) {
    case GPIOA:
        return gpio_model.write(offset, value);
    case IOMUX:
        return iomux.write(offset, value);
    case SYSCTL:
        return sysctl.write(offset, value);
    case TIMG14:
        return timer.write(offset, value);
    case UART0:
        return uart.write(offset, value);
    default:
        break;
    }
    // Either may set a priority the execution priority depends on; the NVIC's
    // enables and pending bits decide what the core may take.
    exceptions.priorities_changed();
    const uint32_t before = nvic.pending_mask();
    if (block == NVIC)
        nvic.write(reg::nvic::BASE + offset, value);
    else
        scb.write(reg::scb::BASE + offset, value);
    pending_change(nvic.pending_mask() & ~before);
}

Board::Board(const Readings& readings)
    : impl_(std::make_unique<BoardImpl>(readings)), bus_(*impl_) {}
Board::~Board() = default;

std::shared_ptr<const BoardState> Board::save() const {
    return std::make_shared<const BoardState>(impl_->state());
}
void Board::restore(const BoardState& state) { impl_->restore(state); }
void Board::reset_system() {
    BoardImpl& b = *impl_;
    BoardState s = *power_on(b.readings);
    s.now = b.now;
    s.sender = b.sender.state();
    s.trace = b.trace;
    s.unclaimed = b.unclaimed;
    s.unmodelled = b.unmodelled;
    b.restore(s);
    b.record_motor_lines();
}
std::shared_ptr<const BoardState> Board::power_on(const Readings& readings) {
    return Board(readings).save();
}

bool Bus::claims(uint32_t addr) const { return block_at(addr) != nullptr; }

void Bus::refuse(const BusAccess& a, std::string reg, std::string why) {
    Unmodelled u{a, std::move(reg), std::move(why)};
    if (debug_accesses_ != 0) throw UnmodelledAccess(u);
    b_.unmodelled.push_back(std::move(u));
    if (!on_unmodelled) throw UnmodelledAccess(b_.unmodelled.back());
    on_unmodelled(b_.unmodelled.back());
}

// The register an access reaches, once the access is one the bus carries out:
// nullptr (and the access refused) otherwise.
const reg::Register* Bus::checked(const BusAccess& a, const reg::BlockFacts*& block) {
    if (a.addr % a.size != 0) {
        block = block_at(a.addr);
        if (block)
            refuse(a, std::string(block->name),
                   "misaligned " + std::to_string(a.size) + "-byte access");
        else
            refuse_unclaimed(a);
        return nullptr;
    }
    Found& f = found_[(a.addr >> 2) % found_.size()];
    const reg::Register* r = nullptr;
    if (f.word == a.addr >> 2) {
        block = f.block;
        r = f.reg;
    } else {
        block = block_at(a.addr);
        if (!block) {
            refuse_unclaimed(a);
            return nullptr;
        }
        const uint32_t offset = (a.addr & ~3u) - block->base;
        r = reg::find(*block, offset);
        if (!r) {
            char at[16];
            (void)std::snprintf(at, sizeof at, "+0x%x", unsigned(offset));
            refuse(a, std::string(block->name) + at, "no register at this offset");
            return nullptr;
        }
        f = {a.addr >> 2, block, r};
    }
    const uint32_t offset = (a.addr & ~3u) - block->base;
    if (r->model == reg::Model::Absent) {
        refuse(a, reg_name(*block, *r, offset), "register not modelled");
        return nullptr;
    }
    if (!a.write && !r->readable) {
        refuse(a, reg_name(*block, *r, offset), "read of a write-only register");
        return nullptr;
    }
    // Only the power and reset registers answer while the block's power is off.
    const bool power_register =
        r >= std::begin(reg::power::TABLE) && r < std::end(reg::power::TABLE);
    if (!power_register && !b_.block_powered(unsigned(block - BLOCKS))) {
        refuse(a, reg_name(*block, *r, offset), "block not powered");
        return nullptr;
    }
    return r;
}

void Bus::refuse_unclaimed(const BusAccess& a) {
    if (debug_accesses_ == 0) b_.unclaimed.push_back(a);
    refuse(a, hex(a.addr), "no block claims the address");
}

uint32_t Bus::read(uint32_t addr, unsigned size) {
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("bus access size");
    b_.next_known = false; // reads may have side effects
    const BusAccess a{b_.now, addr, false, size, 0};
    if (on_access) on_access(a);
    const reg::BlockFacts* block = nullptr;
    const reg::Register* r = checked(a, block);
    if (!r) return 0;
    if (r->model == reg::Model::Accepted) return r->reset;
    // A narrow read is the matching lanes of the word.
    const uint32_t aligned = addr & ~3u;
    const uint32_t word = b_.bus_read(unsigned(block - BLOCKS), aligned - block->base, false);
    return (word >> (8 * (addr & 3u))) & lane_mask(size);
}

void Bus::write(uint32_t addr, uint32_t value, unsigned size) {
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("bus access size");
    b_.next_known = false;
    value &= lane_mask(size);
    const BusAccess a{b_.now, addr, true, size, value};
    if (on_access) on_access(a);
    const reg::BlockFacts* block = nullptr;
    const reg::Register* r = checked(a, block);
    if (!r || r->model == reg::Model::Accepted) return;
    const uint32_t aligned = addr & ~3u, offset = aligned - block->base;
    const unsigned shift = 8 * (addr & 3u);
    const uint32_t lanes = lane_mask(size) << shift;
    uint32_t v = value << shift;
    if (r->key_mask && ((lanes & r->key_mask) != r->key_mask || (v & r->key_mask) != r->key)) {
        refuse(a, reg_name(*block, *r, offset), "write without its key " + hex(r->key));
        return;
    }
    if (const uint32_t bad = v & ~r->allowed()) {
        const bool read_only = (bad & r->read_only) == bad;
        refuse(a, reg_name(*block, *r, offset),
               std::string(read_only ? "sets read-only bits " : "sets reserved bits ") + hex(bad));
        v &= r->allowed(); // run on: the rest of the write is carried out
    }
    const unsigned id = unsigned(block - BLOCKS);
    // A narrow write merges into the word as it reads now (without read side effects).
    if (size != 4) {
        const uint32_t old = r->readable ? b_.bus_read(id, offset, true) : 0;
        v = (old & ~lanes) | v;
    }
    b_.bus_write(id, offset, v & r->allowed());
}

void Board::on_pending_change(std::function<void(uint32_t)> to) {
    impl_->pending_change.connect(std::move(to));
}
void Board::on_cpu_clock(std::function<void(uint32_t)> to) {
    impl_->cpu_clock.connect(std::move(to));
}

const std::vector<BusAccess>& Bus::unclaimed() const { return b_.unclaimed; }
const std::vector<Unmodelled>& Bus::unmodelled() const { return b_.unmodelled; }

Cycle Board::now() const { return impl_->now; }

Cycle Board::next_event() const {
    const BoardImpl& b = *impl_;
    if (!b.next_known) {
        b.next = compute_next_event();
        b.next_known = true;
    }
    return b.next;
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
        b.next_known = false;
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

uint32_t Board::cpu_cycle_length() const { return impl_->cpu_cycle_length; }

Gpio& Board::gpioa() { return impl_->gpio; }
Nvic& Board::nvic() { return impl_->nvic; }
Scb& Board::scb() { return impl_->scb; }
ExceptionState& Board::exceptions() { return impl_->exceptions; }
Sender& Board::sender() { return impl_->sender; }
MotorTrace& Board::trace() { return impl_->trace; }
const MotorTrace& Board::trace() const { return impl_->trace; }

const TimerView& Board::timer() const { return impl_->timer; }
const UartView& Board::uart() const { return impl_->uart; }
const IomuxView& Board::iomux() const { return impl_->iomux; }
const SysctlView& Board::sysctl() const { return impl_->sysctl; }
void Board::timer_raise(uint32_t events) {
    impl_->next_known = false;
    impl_->timer.raise(events);
}

} // namespace keldra::board
