// The motor lines: their trace, the invariant watch and the waveform.
#pragma once

#include "time.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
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
    // VCD of the three motor lines and the receive line (its level changes, in
    // time order; high before the first), up to `end`.
    void write_vcd(std::ostream& out, std::span<const LineEdge> rx, Cycle end) const;
    // The VCD's scope, its signals in order, and the time stamp (ns) of a cycle:
    // what a viewer's save file refers to.
    static constexpr const char* VCD_SCOPE = "keldra";
    static constexpr std::array<const char*, 4> VCD_SIGNALS = {"motor_enable", "motor_open",
                                                               "motor_close", "uart0_rx"};
    static uint64_t vcd_time(Cycle c);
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
