// SPDX-License-Identifier: MIT
// The VCD writer: the motor lines' trace and the receive line's changes as a waveform.
#include "waveform.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <vector>

namespace keldra::board::waveform {

namespace {

char vcd_char(Level l) { return l == Level::Z ? 'z' : level_char(l); }

} // namespace

uint64_t time(Cycle c) { return cycle_ns(c); }

void write_vcd(std::ostream& out, const MotorTrace& motor, std::span<const LineEdge> rx,
               Cycle end) {
    static constexpr char ids[4] = {'e', 'o', 'c', 'r'};
    out << "$version keldra board model $end\n"
           "$timescale 1ns $end\n"
        << "$scope module " << SCOPE << " $end\n";
    for (size_t i = 0; i < SIGNALS.size(); ++i)
        out << "$var wire 1 " << ids[i] << ' ' << SIGNALS[i] << " $end\n";
    out << "$upscope $end\n"
           "$enddefinitions $end\n";

    std::vector<Cycle> stamps;
    for (const TraceRow& r : motor.rows())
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
        const MotorLines m = motor.at(t);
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

} // namespace keldra::board::waveform
