// SPDX-License-Identifier: MIT
#include "oracle.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "Motor_Control/motor_control.h"
#include "build_window.hpp"
#include "exception_state.hpp"
#include "wiring.hpp"

namespace keldra::fuzz {

namespace {

using board::Level;
using board::MotorLines;

constexpr Cycle CLOSING_DRIVE_MIN = 290 * MS; // a closing drive lasts 30 ticks (one may be short)
// Upper bounds on the motor timer in check_between_events. Zero is rejected too: a drive or hold
// whose count has run out must already have been left.
constexpr unsigned DRIVE_TICKS_MAX = 30, HOLD_TICKS_MAX = 500;
constexpr unsigned FIFO_CAPACITY = 4;
constexpr uint32_t NOMINAL_BAUD = 38400;

constexpr unsigned PIN_ENABLE = board::wiring::MOTOR_ENABLE_PIN;
constexpr unsigned PIN_OPEN = board::wiring::MOTOR_OPEN_PIN;
constexpr unsigned PIN_CLOSE = board::wiring::MOTOR_CLOSE_PIN;

using test::ALL_LOW;
using test::DRIVING_CLOSED;
using test::DRIVING_OPEN;

// A line at Z counts as not high, just like a low one, so the first high open line after prev_'s
// initial Z is seen as a rise.
bool high(Level l) { return l == Level::High; }

// A tick this close to the moment a frame was handed on may have been taken
// before the frame's closing drive, between it and the action, or after both.
constexpr Cycle ORDER_OPEN = 100 * MS / 1000;

void apply(MotorModel& m, const Occurrence& o, const Window& w) {
    switch (o.kind) {
    case Occurrence::Tick:
        m.tick();
        break;
    case Occurrence::Frame:
        m.start(false);
        m.act(o.action, o.check, w);
        break;
    case Occurrence::Drop:
        m.start(false);
        m.dropped = m.dropped || o.marks;
        break;
    }
}

// Every order of the occurrences from `i` on that the protocol allows, applied to `m`.
void expand(const MotorModel& m, const std::vector<Occurrence>& seq, size_t i, const Window& w,
            std::vector<MotorModel>& out) {
    if (i == seq.size()) {
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        return;
    }
    if (seq[i].kind == Occurrence::Tick && i + 1 < seq.size() && seq[i + 1].optional) {
        // The tick alone (the closing drive its own), or a drop before or after it.
        MotorModel alone = m, drop_first = m, drop_after = m;
        alone.tick();
        apply(drop_first, seq[i + 1], w);
        drop_first.tick();
        drop_after.tick();
        apply(drop_after, seq[i + 1], w);
        for (const MotorModel& n : {alone, drop_first, drop_after})
            expand(n, seq, i + 2, w, out);
        return;
    }
    if (!seq[i].floating) {
        MotorModel n = m;
        apply(n, seq[i], w);
        expand(n, seq, i + 1, w, out);
        return;
    }
    // A floating tick: before the frame's closing drive, between it and the
    // action, or after both.
    const Occurrence& f = seq[i + 1];
    MotorModel before = m, between = m, after = m;
    before.tick();
    apply(before, f, w);
    between.start(false);
    between.tick();
    between.act(f.action, f.check, w);
    apply(after, f, w);
    after.tick();
    for (const MotorModel& n : {before, between, after})
        expand(n, seq, i + 2, w, out);
}

} // namespace

void MotorModel::start(bool open) {
    state = open ? MOTOR_OPENING : MOTOR_CLOSING;
    timer = DRIVE_TICKS_MAX;
}

void MotorModel::tick() {
    if (timer > 0) --timer;
    if (timer != 0) return;
    switch (state) {
    case MOTOR_OPENING:
        state = pending_close ? MOTOR_WAITING : MOTOR_IDLE;
        timer = pending_close ? HOLD_TICKS_MAX : 0;
        break;
    case MOTOR_WAITING:
        start(false);
        break;
    case MOTOR_CLOSING:
        state = MOTOR_IDLE;
        pending_close = false;
        break;
    default:
        break;
    }
}

void MotorModel::act(uint8_t action, uint32_t check, const Window& window) {
    if (!window.accepts(check)) return;
    if (action == protocol::OPEN) start(true);
    if (action == protocol::CLOSE) start(false);
    if (action == protocol::OPEN_THEN_CLOSE) {
        pending_close = true;
        start(true);
    }
}

RunStats under_each_reading(const std::function<RunStats(const board::Readings&)>& run) {
    RunStats first{};
    bool ran = false;
    for (const char* r :
         {"", "rx-early-level=1", "rx-early-level=2", "rx-timeout-from=start-bit"}) {
        board::Readings readings;
        if (*r) readings.set(r);
        // The later runs matter only for the checks inside them, which abort on a mismatch; their
        // figures are dropped.
        const RunStats s = run(readings);
        if (!ran) first = s;
        ran = true;
    }
    return first;
}

Oracle::Oracle(board::Board& board, MotorView (*motor)(void*), void* ctx)
    : hw_(board), motor_(motor), ctx_(ctx), ref_(window(), SILENCE_RULE) {}

Window Oracle::window() { return protocol::BUILD_WINDOW; }

void Oracle::fail(const char* what) {
    const MotorView m = motor_(ctx_);
    std::fprintf(stderr, "keldra fuzz: %s (cycle %" PRIu64 ", motor state %u, timer %u)\n", what,
                 hw_.now(), unsigned(m.state), unsigned(m.timer));
    std::abort();
}

MotorLines Oracle::lines() {
    auto& g = hw_.gpioa();
    return {g.level(PIN_ENABLE), g.level(PIN_OPEN), g.level(PIN_CLOSE)};
}

void Oracle::check_booted() {
    sync_rows();
    if (lines() != ALL_LOW || motor_(ctx_).state != MOTOR_IDLE) fail("not at rest after start-up");
    if (!hw_.timer().counting() || hw_.timer().period() == 0) fail("tick timer not running");
    models_ = {MotorModel{}};
    next_zero_ = hw_.timer().next_zero();
    ticks_modelled_ = 0;
    close_writes_.clear();
    overruns_modelled_ = hw_.uart().overruns();
}

void Oracle::advance_models() {
    const Cycle now = hw_.now(), period = hw_.timer().period();
    const Window w = window();
    // The scratch vectors keep their room from look to look.
    std::vector<Occurrence>& seq = seq_;
    std::vector<Cycle>& ticks = ticks_;
    seq.clear();
    ticks.clear();
    for (; next_zero_ <= now && period != 0; next_zero_ += period) {
        seq.push_back({next_zero_, Occurrence::Tick});
        ticks.push_back(next_zero_);
        ++ticks_modelled_;
    }
    for (const Command& c : commands_)
        seq.push_back({c.at, Occurrence::Frame, c.action, c.check});
    // A closing drive started apart from a frame's and a tick's own is a drop of a
    // held part (which bytes still unread may make the reference not know of), while
    // part of a frame may be held or after an overrun.
    const bool overran = hw_.uart().overruns() != overruns_modelled_;
    overruns_modelled_ = hw_.uart().overruns();
    const bool drops = held_before_ || ref_.may_hold() || overran || !fifo_.empty();
    held_before_ = ref_.may_hold();
    for (const Cycle c : close_writes_) {
        if (!drops) break;
        const auto near = [&](Cycle at) { return c + ORDER_OPEN >= at && c <= at + ORDER_OPEN; };
        if (std::any_of(commands_.begin(), commands_.end(),
                        [&](const Command& f) { return near(f.at); }))
            continue;
        const auto tick = std::find_if(ticks.begin(), ticks.end(), near);
        // Just after a byte came in, the drop is of the part before it (the
        // handler already under way as it came).
        const bool marks = last_read_at_ == 0 || c > last_read_at_ + ORDER_OPEN;
        // Next to a tick it may be the tick's own (the end of a hold): it goes right
        // after that tick, to be taken either way.
        if (tick != ticks.end())
            seq.push_back({*tick, Occurrence::Drop, 0, 0, false, marks, true});
        else
            seq.push_back({c, Occurrence::Drop, 0, 0, false, marks});
    }
    last_read_at_ = 0;
    commands_.clear();
    close_writes_.clear();
    // Stable, by insertion: a few entries, mostly in order already, and no
    // buffer to allocate.
    for (size_t i = 1; i < seq.size(); ++i)
        for (size_t j = i; j > 0 && seq[j].at < seq[j - 1].at; --j)
            std::swap(seq[j], seq[j - 1]);
    // A tick next to a frame floats against it.
    for (size_t i = 0; i + 1 < seq.size(); ++i) {
        const bool tick_frame =
            seq[i].kind == Occurrence::Tick && seq[i + 1].kind == Occurrence::Frame;
        const bool frame_tick = seq[i].kind == Occurrence::Frame &&
                                seq[i + 1].kind == Occurrence::Tick &&
                                (i == 0 || !seq[i - 1].floating);
        if ((tick_frame || frame_tick) && seq[i + 1].at - seq[i].at <= ORDER_OPEN) {
            if (frame_tick) std::swap(seq[i], seq[i + 1]);
            seq[i].floating = true;
        }
    }
    // Each byte read says whether the silence before it dropped the held part.
    std::vector<MotorModel>& start = start_;
    std::vector<MotorModel>& kept = kept_;
    start = models_;
    for (const FrameReference::Step& r : read_) {
        kept.clear();
        for (MotorModel m : start) {
            if (r.silence == Silence::Keep && m.dropped) continue;
            if (r.discarded && !m.dropped) continue;
            m.dropped = false;
            if (std::find(kept.begin(), kept.end(), m) == kept.end()) kept.push_back(m);
        }
        start.swap(kept);
    }
    read_.clear();
    std::vector<MotorModel>& next = next_;
    next.clear();
    for (const MotorModel& m : start)
        expand(m, seq, 0, w, next);
    // Long silent with part of a frame surely held and nothing waiting: dropped.
    const bool surely_dropped =
        ref_.held() > 0 && fifo_.empty() && now > ref_.last_arrival() + SILENCE_MAX;
    const MotorView v = motor_(ctx_);
    models_.clear();
    for (const MotorModel& m : next) {
        if (surely_dropped && !m.dropped) continue;
        if (m.state == v.state && m.timer == v.timer && m.pending_close == v.pending_close)
            models_.push_back(m);
    }
    if (models_.empty()) {
        char what[160];
        const MotorModel& e = next.empty() ? MotorModel{} : next.front();
        (void)std::snprintf(what, sizeof what,
                            "motor state departs from the protocol (expected state %u, timer %u, "
                            "pending close %d%s)",
                            unsigned(e.state), unsigned(e.timer), int(e.pending_close),
                            next.size() > 1 ? ", or another" : "");
        fail(what);
    }
}

Cycle Oracle::send_schedule(const std::vector<Burst>& schedule) {
    const Cycle zero0 = hw_.timer().next_zero(), period = hw_.timer().period();
    Cycle prev_end = hw_.now();
    for (const Burst& b : schedule) {
        hw_.sender().set_baud(b.baud);
        all_nominal_ = all_nominal_ && b.baud == NOMINAL_BAUD;
        // Duration of the burst at its baud (10 bits a byte), rounded up.
        const Cycle length = (10 * b.bytes.size() * board::CYCLES_PER_SECOND + b.baud - 1) / b.baud;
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

Cycle Oracle::next_stop() {
    const Cycle next = hw_.next_event();
    // While part of a frame may be held, one event a step: the moment of its drop
    // against the ticks is then known to the step.
    if (ref_.may_hold() && hw_.now() <= ref_.last_arrival() + SILENCE_MAX + hw_.timer().period())
        return next;
    // The line is quiet when the last burst ended long enough ago for the
    // receiver to have framed a character started in its last bit.
    const Cycle now = hw_.now();
    const Cycle margin = Cycle(11 * hw_.uart().bit_cycles());
    Cycle edge = board::NEVER;
    for (const auto& [start, stop] : spans_) {
        if (start <= now && now < stop + margin) return next;
        if (start > now) {
            edge = start;
            break;
        }
    }
    const MotorView m = motor_(ctx_);
    if (m.state == MOTOR_IDLE) return edge == board::NEVER ? edge : std::max(next, edge);
    if (m.timer < 2) return next;
    const Cycle last_tick = hw_.timer().next_zero() + (m.timer - 1) * hw_.timer().period();
    return std::max(next, std::min(edge, last_tick));
}

void Oracle::sync_arrivals(Cycle at) {
    const unsigned level = hw_.uart().rx_level();
    while (fifo_.size() < level) {
        fifo_.push_back(at);
    }
    for (; overruns_seen_ < hw_.uart().overruns(); ++overruns_seen_) {
        if (fifo_.empty()) continue;
        fifo_.pop_front();
        fifo_.push_back(at);
    }
    if (fifo_.size() > level) fail("receive FIFO lost entries nobody read");
}

void Oracle::on_rx(uint8_t value) {
    if (fifo_.empty()) fail("RXDATA read with the receive FIFO empty");
    const Cycle arrival = fifo_.front();
    fifo_.pop_front();
    ++reads_;
    ++reads_since_frame_;
    std::copy(last_read_ + 1, last_read_ + 4, last_read_);
    last_read_[3] = value;
    if (all_nominal_ &&
        (reads_ > sent_.size() || (hw_.uart().overruns() == 0 && sent_[reads_ - 1] != value)))
        fail("byte read is not the byte sent");
    const FrameReference::Step s = ref_.on_byte({value, arrival});
    read_.push_back(s);
    last_read_at_ = arrival;
    grouping_completes_ = s.frame.has_value();
    // The discard starts a closing drive of its own, after the dropped bytes.
    if (s.discarded)
        due_.push_back({s.discarded_last, false, "partial frame dropped without a closing drive"});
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

void Oracle::on_frame(uint8_t action, uint32_t check) {
    if (reads_since_frame_ < 4) fail("frame handed on from fewer than four bytes read");
    const uint32_t last = uint32_t{last_read_[0]} << 24 | uint32_t{last_read_[1]} << 16 |
                          uint32_t{last_read_[2]} << 8 | last_read_[3];
    if ((uint32_t{action} << 24 | check) != last)
        fail("frame handed on is not the last four bytes read");
    if (hw_.uart().overruns() == 0 && !grouping_completes_)
        fail("frame handed on where the byte grouping completes none");
    reads_since_frame_ = 0;
    commands_.push_back({hw_.now(), action, check});
}

void Oracle::sync_rows() {
    const auto& rows = hw_.trace().rows();
    for (; rows_seen_ < rows.size(); ++rows_seen_) {
        const MotorLines& l = rows[rows_seen_].lines;
        if (const char* why = test::broken_invariant(l)) fail(why);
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

void Oracle::check_overruns(unsigned level_before, unsigned overruns_before) {
    if (hw_.uart().overruns() != overruns_before && level_before < FIFO_CAPACITY)
        fail("character lost with room in the FIFO");
}

// Each frame and each dropped partial frame since the last look has a closing
// drive of its own, started after its bytes came in. A frame that does not
// open keeps its closing drive for the drive's length.
void Oracle::settle_closes() {
    // Pairs debts and starts in order, each start used once. With debts after 100 and 200 and
    // starts at 150, 160 and 250, the first takes 150, 160 is passed over and the second takes
    // 250. Running out of starts is a failure.
    size_t next_close = 0;
    for (const Due& d : due_) {
        while (next_close < close_times_.size() && close_times_[next_close] < d.after)
            ++next_close;
        if (next_close == close_times_.size()) fail(d.what);
        const Cycle start = close_times_[next_close++];
        // Each debt overwrites the hold, so the last one decides: an earlier drive may be cut
        // short by what followed it.
        close_hold_until_ = d.hold ? start + CLOSING_DRIVE_MIN : 0;
    }
    // Starts beyond the last match stay, to be matched with debts found later.
    if (!due_.empty())
        close_times_.erase(close_times_.begin(), close_times_.begin() + long(next_close));
    due_.clear();
}

void Oracle::check_between_events() {
    advance_models();
    settle_closes();
    if (open_due_ && open_due_certain_) fail("accepted frame did not open");
    open_due_ = false;
    if (hw_.now() < close_hold_until_ && lines() != DRIVING_CLOSED)
        fail("closing drive after a frame ended early");
    if (!hw_.timer().counting()) fail("tick timer stopped");
    if (fifo_.size() >= FIFO_CAPACITY) fail("full receive FIFO left unread");
    const MotorLines l = lines();
    const MotorView m = motor_(ctx_);
    const uint32_t t = m.timer;
    switch (m.state) {
    case MOTOR_IDLE:
        if (l != ALL_LOW) fail("idle with a line high");
        break;
    case MOTOR_OPENING:
        if (l != DRIVING_OPEN || t == 0 || t > DRIVE_TICKS_MAX) fail("opening inconsistent");
        break;
    case MOTOR_WAITING:
        if (l != ALL_LOW || t == 0 || t > HOLD_TICKS_MAX || !m.pending_close)
            fail("holding inconsistent");
        break;
    case MOTOR_CLOSING:
        if (l != DRIVING_CLOSED || t == 0 || t > DRIVE_TICKS_MAX) fail("closing inconsistent");
        break;
    default:
        fail("motor state out of range");
    }
}

void Oracle::check_at_rest() {
    if (motor_(ctx_).state != MOTOR_IDLE || lines() != ALL_LOW) fail("not at rest after the input");
    if (!hw_.bus().unclaimed().empty()) fail("access to an address no model claims");
    // Every character the UART completed was read, is still waiting, or was
    // counted as an overrun.
    if (all_nominal_ && reads_ + fifo_.size() + hw_.uart().overruns() != sent_.size())
        fail("bytes sent at the receiver's baud went missing");
    if (all_nominal_ && hw_.uart().frame_errors() != 0) fail("frame error at matched baud");
}

RunStats Oracle::stats() const {
    return {sent_.size(),
            reads_,
            frames_,
            accepted_opens_,
            hw_.uart().overruns(),
            hw_.uart().frame_errors(),
            ticks_modelled_};
}

} // namespace keldra::fuzz
