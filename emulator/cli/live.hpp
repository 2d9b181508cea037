// SPDX-License-Identifier: MIT
// The steps keldra-sim takes between slices of a run: stopping on SIGINT and
// SIGTERM, pacing to the wall clock, the live serial link on a pseudo-terminal,
// the progress line and the trace as it happens. Each is one RunControl.
#pragma once

#include "board.hpp"
#include "cli/input.hpp"
#include "cli/outputs.hpp"
#include "emulator.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <termios.h>

namespace keldra::sim {

using board::Cycle;

// Emulated cycles' worth of wall-clock time since the run started (or since
// `start`: a test starts it days ago), exact over every TIME a run can last.
class WallClock {
  public:
    explicit WallClock(
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
        : start_(start) {}
    Cycle now() const;
    double seconds() const;

  private:
    std::chrono::steady_clock::time_point start_;
};

// Catches SIGINT, SIGTERM and SIGHUP (a closed terminal) for as long as it
// lives; the run stops before the next slice.
class StopOnSignal : public emulator::RunControl {
  public:
    StopOnSignal();
    ~StopOnSignal() override;
    bool before_slice(Cycle, Cycle) override { return signal() == 0; }
    static int signal(); // the signal caught, or 0

  private:
    struct sigaction old_int_ {
    }, old_term_{}, old_hup_{};
};

// The receiving end of a live serial link: a pseudo-terminal whose slave side
// PATH links to. Bytes a client writes there go onto the receive line, back to
// back from the emulated instant they arrived. At most BACKLOG of line time is
// queued ahead of the present; beyond it the link is not read, so a client
// that writes faster than the line drains blocks, as on a real serial port,
// once the pseudo-terminal's own buffer is full.
class PtyLink : public emulator::RunControl {
  public:
    static constexpr Cycle BACKLOG = 2 * board::CYCLES_PER_SECOND;
    // How far ahead of the emulated present bytes may land: the wall clock's
    // lead while the emulation keeps up. Behind it by more (a debugger's halt,
    // a machine too slow for the pace), bytes land at the present instead of
    // after the lag, which a firmware waiting for them need not outlast.
    static constexpr Cycle LEAD_LIMIT = board::CYCLES_PER_SECOND / 50;
    // Throws BadValue when PATH exists (whatever it is: only a link this run
    // made is ever replaced or removed), or the pseudo-terminal cannot be made.
    PtyLink(const std::string& path, InputLine& input, const WallClock& clock);
    ~PtyLink() override; // removes PATH again
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    bool before_slice(Cycle now, Cycle next) override;
    int fd() const { return master_; }
    // Reads what has arrived and queues it on the line, up to the backlog.
    void take();
    bool wants_input() const; // false while the backlog is full
    uint64_t bytes() const { return bytes_; }

  private:
    Cycle arrival() const;        // where bytes read now go onto the line
    uint32_t client_baud() const; // the speed the client set on the terminal, as a baud
    std::string path_, slave_name_;
    InputLine& input_;
    const WallClock& clock_;
    int master_ = -1, slave_ = -1;
    Cycle now_ = 0, line_free_ = 0; // line_free_: where the queued bytes end
    uint64_t bytes_ = 0;
    speed_t default_speed_ = B0; // the terminal's speed as the link set it: --baud
};

// Holds emulated time back to the wall clock: a slice runs only once the wall
// clock has reached its end, waiting on the live link meanwhile.
class Pacer : public emulator::RunControl {
  public:
    Pacer(const WallClock& clock, PtyLink* link) : clock_(clock), link_(link) {}
    bool before_slice(Cycle now, Cycle next) override;

  private:
    const WallClock& clock_;
    PtyLink* link_;
};

// One self-updating line on a terminal: emulated time, share of the limit, speed.
class Progress : public emulator::RunControl {
  public:
    Progress(const WallClock& clock, Cycle until) : clock_(clock), until_(until) {}
    ~Progress() override; // clears the line
    bool before_slice(Cycle now, Cycle next) override;

  private:
    const WallClock& clock_;
    Cycle until_;
    double shown_at_ = 0;
    bool shown_ = false;
};

// Says once on standard error when bytes reach the receive line while UART0's
// receiver is off (before the firmware turns it on, or after it turns it off),
// where they are lost: a frame sent too early otherwise vanishes without a
// word. Judged at the ends of each slice, so to within one (1 ms when paced).
class DeafReceiver : public emulator::RunControl {
  public:
    // clear_line: standard error shows a progress line, to be cleared first.
    DeafReceiver(board::Board& board, bool clear_line)
        : board_(board), sender_(board.sender()), clear_line_(clear_line) {}
    bool before_slice(Cycle now, Cycle next) override;

  private:
    const board::Board& board_;
    const board::Sender& sender_;
    bool clear_line_;
    bool was_on_ = false, said_ = false;
    Cycle from_ = 0;
};

// Writes trace rows as they are recorded, flushed; a failed write throws
// WriteError.
class TraceWriter : public emulator::RunControl {
  public:
    // The header; with `from` (a loaded state's moment), one row with the
    // levels then, and only the rows recorded after it.
    TraceWriter(const board::MotorTrace& trace, Output& out, std::optional<Cycle> from = {});
    bool before_slice(Cycle, Cycle) override;
    void finish() { before_slice(0, 0); } // the rows of the last slice

  private:
    const board::MotorTrace& trace_;
    Output& out_;
    size_t written_ = 0;
};

} // namespace keldra::sim
