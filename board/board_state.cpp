// SPDX-License-Identifier: MIT
// The board's value in bytes: the plain model states as they are in memory
// (the same build reads them back), the sequences item by item.
#include "board_impl.hpp"
#include "state_io.hpp"

#include <type_traits>

namespace keldra::board {
namespace {

template <class T> void put(StateWriter& w, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    w.raw(&v, sizeof v);
}
template <class T> void get(StateReader& r, T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    r.raw(&v, sizeof v);
}
template <class T> void put_all(StateWriter& w, const std::vector<T>& v) {
    w.u64(v.size());
    for (const T& x : v)
        put(w, x);
}
template <class T> void get_all(StateReader& r, std::vector<T>& v) {
    v.resize(r.count(sizeof(T)));
    for (T& x : v)
        get(r, x);
}

} // namespace

void Board::encode(const BoardState& s, StateWriter& w) {
    put(w, s.readings);
    w.u64(s.now);
    put(w, s.gpio);
    put(w, s.nvic);
    put(w, s.scb);
    put_all(w, s.exceptions.active_);
    w.flag(s.exceptions.primask_);
    w.u32(s.sender.baud_);
    w.u64(s.sender.bursts_.size());
    for (const SenderBurst& b : s.sender.bursts_) {
        w.u64(b.start);
        w.u32(b.baud);
        w.bytes({reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size()});
    }
    put_all(w, s.trace.rows());
    w.flag(s.trace.first_violation().has_value());
    if (const auto& v = s.trace.first_violation()) {
        w.u64(v->cycle);
        w.bytes(v->what);
    }
    put_all(w, s.unclaimed);
    w.u64(s.unmodelled.size());
    for (const Unmodelled& u : s.unmodelled) {
        put(w, u.access);
        w.bytes(u.reg);
        w.bytes(u.why);
    }
    w.u32(s.cpu_cycle_length);
    put(w, s.gpio_model);
    put(w, s.iomux);
    put(w, s.sysctl);
    put(w, s.timer);
    put(w, s.uart);
}

std::shared_ptr<const BoardState> Board::decode(StateReader& r) {
    auto s = std::make_shared<BoardState>();
    get(r, s->readings);
    s->now = r.u64();
    get(r, s->gpio);
    get(r, s->nvic);
    get(r, s->scb);
    get_all(r, s->exceptions.active_);
    s->exceptions.primask_ = r.flag();
    s->sender.baud_ = r.u32();
    s->sender.bursts_.resize(r.count(20));
    for (SenderBurst& b : s->sender.bursts_) {
        b.start = r.u64();
        b.baud = r.u32();
        if (b.baud == 0) throw StateError("a burst at 0 baud");
        const std::string bytes = r.bytes();
        b.bytes.assign(bytes.begin(), bytes.end());
    }
    std::vector<TraceRow> rows;
    get_all(r, rows);
    std::optional<Violation> violation;
    if (r.flag()) {
        const Cycle cycle = r.u64();
        violation = Violation{cycle, r.bytes()};
    }
    s->trace = MotorTrace::from(std::move(rows), std::move(violation));
    get_all(r, s->unclaimed);
    s->unmodelled.resize(r.count(sizeof(BusAccess)));
    for (Unmodelled& u : s->unmodelled) {
        get(r, u.access);
        u.reg = r.bytes();
        u.why = r.bytes();
    }
    s->cpu_cycle_length = r.u32();
    if (s->cpu_cycle_length == 0) throw StateError("a main clock of no cycles");
    get(r, s->gpio_model);
    get(r, s->iomux);
    get(r, s->sysctl);
    get(r, s->timer);
    get(r, s->uart);
    return s;
}

} // namespace keldra::board
