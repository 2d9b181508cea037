// The whole firmware, natively, from reset; the harness sits between the firmware
// and the native runner as the host port, so it sees every register access.
#define main keldra_firmware_main
#include "firmware_sources.hpp"
#undef main

#include "harness.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "board.hpp"
#include "exception_state.hpp"
#include "frame_reference.hpp"
#include "host_port.h"
#include "native_runner.hpp"
#include "schedule.hpp"
#include "wiring.hpp"

namespace keldra::fuzz {

namespace {

using board::Level;
using board::MotorLines;

constexpr Cycle MS = board::CYCLES_PER_SECOND / 1000;
constexpr Cycle START_UP_WAIT = 64'000'000;        // the firmware's wait before it configures
constexpr Cycle BOOTED = START_UP_WAIT + 400 * MS; // the start-up closing drive is over
constexpr Cycle SETTLE = 6000 * MS;                // longer than open + hold + close
constexpr Cycle CLOSING_DRIVE_MIN = 290 * MS; // a closing drive lasts 30 ticks (one may be short)
constexpr unsigned DRIVE_TICKS_MAX = 30, HOLD_TICKS_MAX = 500;
constexpr unsigned FIFO_CAPACITY = 4;
constexpr uint32_t NOMINAL_BAUD = 38400;

constexpr unsigned PIN_ENABLE = board::wiring::MOTOR_ENABLE_PIN;
constexpr unsigned PIN_OPEN = board::wiring::MOTOR_OPEN_PIN;
constexpr unsigned PIN_CLOSE = board::wiring::MOTOR_CLOSE_PIN;
constexpr uint32_t RXDATA_ADDR = mspm0::uart::UART0_BASE + mspm0::uart::RXDATA;
constexpr uint32_t DOUTSET_ADDR = mspm0::gpio::GPIOA_BASE + mspm0::gpio::DOUTSET31_0;

constexpr MotorLines ALL_LOW{Level::Low, Level::Low, Level::Low};
constexpr MotorLines DRIVING_OPEN{Level::High, Level::High, Level::Low};
constexpr MotorLines DRIVING_CLOSED{Level::High, Level::Low, Level::High};

bool high(Level l) { return l == Level::High; }

class Harness final : public host::Port {
  public:
    explicit Harness(std::vector<Burst> schedule)
        : schedule_(std::move(schedule)), ref_(window(), SILENCE_RULE) {
        test::reset_module_state();
        host::attach(this);
    }
    ~Harness() { host::attach(nullptr); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    static Window window() { return {KELDRA_CHECK_COMPARATOR, KELDRA_CHECK_WINDOW_WIDTH}; }

    RunStats run() {
        boot();
        const Cycle last = send_schedule();
        const Cycle end = last + SETTLE;
        while (hw_.now() < end) {
            const Cycle t = next_stop();
            if (t == board::NEVER) break;
            step(std::min(t, end));
            check_between_events();
        }
        check_at_rest();
        return {sent_.size(),           reads_, frames_, accepted_opens_, hw_.uart_overruns(),
                hw_.uart_frame_errors()};
    }

    // Port: every access of the firmware passes here.
    uint32_t read32(uint32_t addr) override {
        sync_rows();
        if (addr != RXDATA_ADDR) {
            const uint32_t v = core_.read32(addr);
            sync_rows();
            return v;
        }
        sync_arrivals();
        if (fifo_.empty()) fail("RXDATA read with the receive FIFO empty");
        const uint32_t v = core_.read32(addr);
        on_rx(uint8_t(v & mspm0::uart::RXDATA_DATA_MASK));
        sync_rows();
        return v;
    }
    void write32(uint32_t addr, uint32_t value) override {
        sync_rows();
        if (addr == DOUTSET_ADDR && (value & (1u << PIN_CLOSE)) != 0) {
            close_times_.push_back(hw_.now());
        }
        core_.write32(addr, value);
        sync_rows();
    }
    uint32_t get_primask() override { return core_.get_primask(); }
    void set_primask(uint32_t value) override {
        core_.set_primask(value);
        sync_rows();
    }
    void wait_for_interrupt() override { core_.wait_for_interrupt(); }
    void delay_cycles(uint32_t cycles) override { core_.delay_cycles(cycles); }

  private:
    [[noreturn]] void fail(const char* what) {
        std::fprintf(stderr, "keldra fuzz: %s (cycle %" PRIu64 ", motor state %u, timer %u)\n",
                     what, hw_.now(), unsigned(motorState), unsigned(motorTimer));
        std::abort();
    }

    MotorLines lines() {
        auto& g = hw_.gpioa();
        return {g.level(PIN_ENABLE), g.level(PIN_OPEN), g.level(PIN_CLOSE)};
    }

    void boot() {
        core_.set_stop_at(BOOTED);
        try {
            keldra_firmware_main();
            fail("main returned");
        } catch (const native::StopRun&) {
        }
        core_.set_stop_at(board::NEVER);
        sync_rows();
        if (lines() != ALL_LOW || motorState != MOTOR_IDLE) fail("not at rest after start-up");
        if (!hw_.timer_counting() || hw_.timer_period() == 0) fail("tick timer not running");
    }

    // Queues every burst on the sender; returns when the last stop bit ends.
    Cycle send_schedule() {
        const Cycle zero0 = hw_.timer_next_zero(), period = hw_.timer_period();
        Cycle prev_end = hw_.now();
        for (const Burst& b : schedule_) {
            hw_.sender().set_baud(b.baud);
            all_nominal_ = all_nominal_ && b.baud == NOMINAL_BAUD;
            // Duration of the burst at its baud (10 bits a byte), rounded up.
            const Cycle length =
                (10 * b.bytes.size() * board::CYCLES_PER_SECOND + b.baud - 1) / b.baud;
            Cycle start = prev_end + b.gap;
            if (b.phased) {
                // The first tick zero such that the burst, ending at zero + offset,
                // starts after the previous one.
                const int64_t off = b.phase_offset;
                const Cycle earliest_end = prev_end + length + 1;
                Cycle zero = zero0;
                if (int64_t(earliest_end) - off > int64_t(zero0)) {
                    const Cycle need = Cycle(int64_t(earliest_end) - off) - zero0;
                    zero = zero0 + (need + period - 1) / period * period;
                }
                start = Cycle(int64_t(zero) + off) - length;
            }
            prev_end = hw_.sender().send(start, b.bytes);
            spans_.emplace_back(start, prev_end);
            sent_.insert(sent_.end(), b.bytes.begin(), b.bytes.end());
        }
        return prev_end;
    }

    // Where the next step ends: the next event; but with the line quiet (the receive
    // FIFO cannot change), ticks that only count down are taken in one step, up to the next
    // start bit or the tick that ends the drive or hold. NEVER: at rest for good.
    Cycle next_stop() {
        const Cycle next = hw_.next_event();
        // The line is quiet when the last burst ended long enough ago for the
        // receiver to have framed a character started in its last bit.
        const Cycle now = hw_.now();
        const Cycle margin = Cycle(11 * hw_.uart_bit_cycles());
        Cycle edge = board::NEVER;
        for (const auto& [start, stop] : spans_) {
            if (start <= now && now < stop + margin) return next;
            if (start > now) {
                edge = start;
                break;
            }
        }
        if (motorState == MOTOR_IDLE) return edge == board::NEVER ? edge : std::max(next, edge);
        if (motorTimer < 2) return next;
        const Cycle last_tick = hw_.timer_next_zero() + (motorTimer - 1) * hw_.timer_period();
        return std::max(next, std::min(edge, last_tick));
    }

    // Advances to `t`, the next event, delivering interrupts as they fall due.
    void step(Cycle t) {
        sync_arrivals();
        const unsigned level_before = unsigned(fifo_.size());
        const unsigned overruns_before = hw_.uart_overruns();
        if (t == hw_.next_event()) {
            // One event: carry it out and take what it pends. The core goes back to
            // sleep at `t`, which ends the step (StopRun).
            hw_.advance_to(t);
            core_.set_stop_at(t);
            try {
                core_.preemption_point();
            } catch (const native::StopRun&) {
            }
            core_.set_stop_at(board::NEVER);
        } else {
            core_.run_until(t);
            // An interrupt that fell due at `t` itself is taken on the way back to
            // thread level; a second step of zero length takes it.
            if (hw_.exceptions().preempting()) core_.run_until(t);
        }
        sync_rows();
        sync_arrivals();
        if (hw_.uart_overruns() != overruns_before && level_before < FIFO_CAPACITY)
            fail("character lost with room in the FIFO");
    }

    // New entries in the receive FIFO since the last look: time does not pass while
    // the firmware runs, so they arrived now. Each overrun since then overwrote the
    // oldest entry with a new one.
    void sync_arrivals() {
        const unsigned level = hw_.uart_rx_level();
        while (fifo_.size() < level) {
            fifo_.push_back(hw_.now());
        }
        for (; overruns_seen_ < hw_.uart_overruns(); ++overruns_seen_) {
            if (fifo_.empty()) continue;
            fifo_.pop_front();
            fifo_.push_back(hw_.now());
        }
        if (fifo_.size() > level) fail("receive FIFO lost entries nobody read");
    }

    void on_rx(uint8_t value) {
        const Cycle arrival = fifo_.front();
        fifo_.pop_front();
        ++reads_;
        if (all_nominal_ &&
            (reads_ > sent_.size() || (hw_.uart_overruns() == 0 && sent_[reads_ - 1] != value)))
            fail("byte read is not the byte sent");
        const FrameReference::Step s = ref_.on_byte({value, arrival});
        // The discard starts a closing drive of its own, after the dropped bytes.
        if (s.discarded)
            due_.push_back(
                {s.discarded_last, false, "partial frame dropped without a closing drive"});
        if (!s.frame) return;
        const RefFrame& f = *s.frame;
        ++frames_;
        // Every frame first starts a closing drive: after its first byte came in
        // and before it is acted on (checked once the handler is done, or when an
        // opening drive starts, whichever comes first).
        if (f.certain)
            due_.push_back({f.first_arrival, !f.opens, "frame without its own closing drive"});
        if (f.opens) {
            open_due_ = true;
            open_due_certain_ = f.certain;
            ++accepted_opens_;
        } else {
            open_due_ = false;
        }
    }

    // Every change of the motor lines, in order.
    void sync_rows() {
        const auto& rows = hw_.trace().rows();
        for (; rows_seen_ < rows.size(); ++rows_seen_) {
            const MotorLines& l = rows[rows_seen_].lines;
            if (high(l.open) && high(l.close)) fail("both direction lines high");
            if ((high(l.open) || high(l.close)) && !high(l.enable))
                fail("direction line high while enable is not high");
            const bool open_rises = high(l.open) && !high(prev_.open);
            prev_ = l;
            if (!open_rises) continue;
            settle_closes();
            if (!open_due_) fail("opening drive without an accepted frame");
            open_due_ = false;
            close_hold_until_ = 0; // the accepted frame reverses the closing drive
        }
        if (hw_.trace().first_violation()) fail(hw_.trace().first_violation()->what.c_str());
    }

    // Each frame and each dropped partial frame since the last look has a closing
    // drive of its own, started after its bytes came in. A frame that does not
    // open keeps its closing drive for the drive's length.
    void settle_closes() {
        size_t next_close = 0;
        for (const Due& d : due_) {
            while (next_close < close_times_.size() && close_times_[next_close] < d.after)
                ++next_close;
            if (next_close == close_times_.size()) fail(d.what);
            const Cycle start = close_times_[next_close++];
            close_hold_until_ = d.hold ? start + CLOSING_DRIVE_MIN : 0;
        }
        if (!due_.empty())
            close_times_.erase(close_times_.begin(), close_times_.begin() + long(next_close));
        due_.clear();
    }

    // Thread level between events: nothing half-done.
    void check_between_events() {
        settle_closes();
        if (open_due_ && open_due_certain_) fail("accepted frame did not open");
        open_due_ = false;
        if (hw_.now() < close_hold_until_ && lines() != DRIVING_CLOSED)
            fail("closing drive after a frame ended early");
        if (!hw_.timer_counting()) fail("tick timer stopped");
        if (fifo_.size() >= FIFO_CAPACITY) fail("full receive FIFO left unread");
        const MotorLines l = lines();
        const uint32_t t = motorTimer;
        switch (motorState) {
        case MOTOR_IDLE:
            if (l != ALL_LOW) fail("idle with a line high");
            break;
        case MOTOR_OPENING:
            if (l != DRIVING_OPEN || t == 0 || t > DRIVE_TICKS_MAX) fail("opening inconsistent");
            break;
        case MOTOR_WAITING:
            if (l != ALL_LOW || t == 0 || t > HOLD_TICKS_MAX || !pendingClose)
                fail("holding inconsistent");
            break;
        case MOTOR_CLOSING:
            if (l != DRIVING_CLOSED || t == 0 || t > DRIVE_TICKS_MAX) fail("closing inconsistent");
            break;
        default:
            fail("motor state out of range");
        }
    }

    void check_at_rest() {
        if (motorState != MOTOR_IDLE || lines() != ALL_LOW) fail("not at rest after the input");
        if (!hw_.unclaimed().empty()) fail("access to an address no model claims");
        // Every character the UART completed was read, is still waiting, or was
        // counted as an overrun.
        if (all_nominal_ && reads_ + fifo_.size() + hw_.uart_overruns() != sent_.size())
            fail("bytes sent at the receiver's baud went missing");
        if (all_nominal_ && hw_.uart_frame_errors() != 0) fail("frame error at matched baud");
    }

    std::vector<Burst> schedule_;
    board::Board hw_;
    native::NativeRunner core_{hw_, host::irq_vectors};
    FrameReference ref_;

    std::vector<std::pair<Cycle, Cycle>> spans_; // start and end of each burst on the line
    std::vector<uint8_t> sent_;
    bool all_nominal_ = true;
    std::deque<Cycle> fifo_; // arrival times of the entries in the receive FIFO
    unsigned overruns_seen_ = 0;
    uint64_t reads_ = 0, frames_ = 0, accepted_opens_ = 0;

    size_t rows_seen_ = 0;
    MotorLines prev_{Level::Z, Level::Z, Level::Z};
    struct Due {
        Cycle after; // the closing drive starts no earlier
        bool hold;   // and lasts a drive's length
        const char* what;
    };
    std::vector<Due> due_;           // closing drives owed since the last look
    std::vector<Cycle> close_times_; // closing drives started and not yet matched to one owed
    Cycle close_hold_until_ = 0;
    bool open_due_ = false, open_due_certain_ = false;
};

} // namespace

RunStats run_input(const uint8_t* data, size_t size) {
    Harness h(decode(data, size, Harness::window()));
    return h.run();
}

} // namespace keldra::fuzz
