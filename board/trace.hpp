// SPDX-License-Identifier: MIT
// The motor lines: their trace and the invariant watch (the waveform: waveform.hpp).
#pragma once

#include "time.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace keldra::board {

struct MotorLines {
    Level enable, open, close;
    bool operator==(const MotorLines&) const = default;
};

struct TraceRow {
    Cycle cycle;
    MotorLines lines;
};

struct Violation {
    Cycle cycle;
    std::string what; // e.g. "open and close high together"
};

class MotorTrace {
  public:
    const std::vector<TraceRow>& rows() const { return rows_; } // first row at reset
    MotorLines at(Cycle t) const;                               // levels in force at t
    const std::optional<Violation>& first_violation() const { return violation_; }
    // CSV: "cycle,time_s,enable,open,close", one row at reset, one per change.
    static constexpr const char* CSV_HEADER = "cycle,time_s,enable,open,close";
    void write_csv(std::ostream& out) const;
    // The rows from index `from` on, without the header, for writing as the run
    // goes; returns the index to continue from.
    size_t write_csv_rows(std::ostream& out, size_t from) const;
    void record(Cycle t, MotorLines lines); // called by the board on every pin change
    // A trace with these rows and first violation (a saved state's).
    static MotorTrace from(std::vector<TraceRow> rows, std::optional<Violation> violation) {
        MotorTrace t;
        t.rows_ = std::move(rows);
        t.violation_ = std::move(violation);
        return t;
    }

  private:
    std::vector<TraceRow> rows_;
    std::optional<Violation> violation_;
};

} // namespace keldra::board
