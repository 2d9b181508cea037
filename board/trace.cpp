// SPDX-License-Identifier: MIT
// The motor lines' trace, its invariant watch, and the CSV writer.
#include "trace.hpp"

#include <algorithm>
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

} // namespace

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

} // namespace keldra::board
