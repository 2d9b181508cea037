// The motor lines' trace, its invariant watch, and the CSV and VCD writers.
#include "trace.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

namespace keldra::board {

char level_char(Level l) {
    switch (l) {
    case Level::Low:
        return '0';
    case Level::High:
        return '1';
    default:
        return 'Z';
    }
}

namespace {

std::optional<std::string> broken_invariant(const MotorLines& m) {
    if (m.open == Level::High && m.close == Level::High) return "open and close high together";
    if (m.open == Level::High && m.enable != Level::High)
        return "open high while enable is not high";
    if (m.close == Level::High && m.enable != Level::High) {
        return "close high while enable is not high";
    }
    return std::nullopt;
}

// Nanoseconds, rounded to nearest: 24 MHz cycles are 125/3 ns, which no VCD time
// unit holds exactly; distinct cycles still get distinct, increasing stamps.
uint64_t cycle_ns(Cycle c) { return (c * 125 + 1) / 3; }

char vcd_char(Level l) { return l == Level::Z ? 'z' : level_char(l); }

} // namespace

uint64_t MotorTrace::vcd_time(Cycle c) { return cycle_ns(c); }

void MotorTrace::record(Cycle t, MotorLines lines) {
    if (!rows_.empty() && rows_.back().lines == lines) return;
    rows_.push_back({t, lines});
    if (!violation_) {
        if (auto what = broken_invariant(lines)) violation_ = Violation{t, *what};
    }
}

MotorLines MotorTrace::at(Cycle t) const {
    auto it = std::upper_bound(rows_.begin(), rows_.end(), t,
                               [](Cycle c, const TraceRow& r) { return c < r.cycle; });
    if (it == rows_.begin()) return {Level::Z, Level::Z, Level::Z};
    return std::prev(it)->lines;
}

void MotorTrace::write_csv(std::ostream& out) const {
    out << CSV_HEADER << '\n';
    write_csv_rows(out, 0);
}

size_t MotorTrace::write_csv_rows(std::ostream& out, size_t from) const {
    for (size_t i = from; i < rows_.size(); ++i) {
        const TraceRow& r = rows_[i];
        // Integer arithmetic: nanoseconds tell every cycle apart.
        const uint64_t ns = cycle_ns(r.cycle);
        std::string frac = std::to_string(ns % 1000000000u);
        frac.insert(0, 9 - frac.size(), '0');
        out << r.cycle << ',' << ns / 1000000000u << '.' << frac << ','
            << level_char(r.lines.enable) << ',' << level_char(r.lines.open) << ','
            << level_char(r.lines.close) << '\n';
    }
    return rows_.size();
}

void MotorTrace::write_vcd(std::ostream& out, std::span<const LineEdge> rx, Cycle end) const {
    static constexpr char ids[4] = {'e', 'o', 'c', 'r'};
    out << "$version keldra board model $end\n"
           "$timescale 1ns $end\n"
        << "$scope module " << VCD_SCOPE << " $end\n";
    for (size_t i = 0; i < VCD_SIGNALS.size(); ++i)
        out << "$var wire 1 " << ids[i] << ' ' << VCD_SIGNALS[i] << " $end\n";
    out << "$upscope $end\n"
           "$enddefinitions $end\n";

    std::vector<Cycle> stamps;
    for (const TraceRow& r : rows_)
        stamps.push_back(r.cycle);
    for (const LineEdge& e : rx)
        stamps.push_back(e.cycle);
    std::sort(stamps.begin(), stamps.end());
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());

    struct State {
        Level v[4];
    };
    auto rx_at = [&](Cycle t) {
        const auto after = std::upper_bound(rx.begin(), rx.end(), t,
                                            [](Cycle c, const LineEdge& e) { return c < e.cycle; });
        return after == rx.begin() || std::prev(after)->high ? Level::High : Level::Low;
    };
    auto state_at = [&](Cycle t) {
        const MotorLines m = at(t);
        return State{{m.enable, m.open, m.close, rx_at(t)}};
    };

    State last = state_at(0);
    out << "#0\n$dumpvars\n";
    for (int i = 0; i < 4; ++i)
        out << vcd_char(last.v[i]) << ids[i] << '\n';
    out << "$end\n";
    uint64_t last_ns = 0;
    for (Cycle t : stamps) {
        if (t == 0 || t > end) continue;
        const State s = state_at(t);
        bool stamped = false;
        for (int i = 0; i < 4; ++i) {
            if (s.v[i] == last.v[i]) continue;
            if (!stamped) {
                last_ns = cycle_ns(t);
                out << '#' << last_ns << '\n';
                stamped = true;
            }
            out << vcd_char(s.v[i]) << ids[i] << '\n';
        }
        last = s;
    }
    if (cycle_ns(end) > last_ns) out << '#' << cycle_ns(end) << '\n';
}

} // namespace keldra::board
