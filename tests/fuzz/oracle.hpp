// SPDX-License-Identifier: MIT
// What every fuzz run checks, whichever way the firmware runs (natively, or the
// image on the emulator): the schedule placed on the sender, the frames rebuilt
// from the bytes read, the motor lines and the firmware's motor state. A broken
// invariant prints one line and aborts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "board.hpp"
#include "empty.h"
#include "frame_reference.hpp"
#include "harness.hpp"
#include "keldra_lines.hpp"
#include "schedule.hpp"

namespace keldra::fuzz {

using test::MS;
// The start-up closing drive is over.
inline constexpr Cycle BOOTED = START_UP_WAIT_CYCLES + 400 * MS;
inline constexpr Cycle SETTLE = 6000 * MS; // longer than open + hold + close

// The firmware's motor sequencer as the oracle reads it.
struct MotorView {
    uint8_t state; // MotorState_t
    uint32_t timer;
    bool pending_close;
};

// The motor sequencer as the protocol has it, apart from the firmware's: a drive
// of 30 ticks, the hold of 500 between an open-then-close's drives, a command that
// replaces what runs. The oracle keeps every state the protocol allows at each
// look (where the order of a tick and a command, or the moment a held part is
// dropped, is open) and holds the firmware's to one of them.
struct MotorModel {
    uint8_t state = 0; // MotorState_t
    uint32_t timer = 0;
    bool pending_close = false;
    bool dropped = false; // the held part's drop is in, for the silence since the last byte

    void start(bool open);
    void tick();
    // What an accepted frame's action starts after the closing drive every frame starts.
    void act(uint8_t action, uint32_t check, const Window& window);
    bool operator==(const MotorModel&) const = default;
};

// What happens between two looks: a tick, a frame handed on (its closing drive,
// then its action) or a closing drive on its own (a held part dropped).
struct Occurrence {
    enum Kind : uint8_t { Tick, Frame, Drop };
    Cycle at;
    Kind kind;
    uint8_t action = 0;
    uint32_t check = 0;
    bool floating = false; // a tick whose order against the next frame is open
    bool marks = true;     // a drop after the last byte read: of the silence since then
    bool optional = false; // a closing drive next to a tick: the tick's own, or a drop
};

// Runs an input under the board model's own reading of the UART and under each
// other reading the receiver must hold under: a threshold that fires at one or
// two entries whatever level is set, a receive timeout that counts from the
// start bit. The figures are the first run's.
RunStats under_each_reading(const std::function<RunStats(const board::Readings&)>& run);

class Oracle {
  public:
    // `motor` reads the firmware's motor state now.
    Oracle(board::Board& board, MotorView (*motor)(void*), void* ctx);

    static Window window();

    [[noreturn]] void fail(const char* what);
    // At rest after start-up, tick running.
    void check_booted();
    // Queues every burst on the sender; returns when the last stop bit ends.
    Cycle send_schedule(const std::vector<Burst>& schedule);
    // Where the next step ends: the next event; but with the line quiet (the
    // receive FIFO cannot change), ticks that only count down are taken in one
    // step, up to the next start bit or the tick that ends the drive or hold.
    // NEVER: at rest for good.
    Cycle next_stop();

    // The receive FIFO's entries since the last look arrived at `at`; each
    // overrun since then overwrote the oldest entry with one arrived at `at`.
    void sync_arrivals(Cycle at);
    // The firmware read `value` out of RXDATA (the entry is gone from the FIFO).
    void on_rx(uint8_t value);
    // The receiver handed a frame on: the last four bytes read out of the
    // receive FIFO, none of them in an earlier frame, and one the byte grouping
    // allows there (while no overrun has made the firmware drop bytes the
    // grouping counts).
    void on_frame(uint8_t action, uint32_t check);
    // The firmware set the close line (a closing drive starts or restarts).
    void on_close_write(Cycle at) {
        close_times_.push_back(at);
        close_writes_.push_back(at);
    }
    // Every change of the motor lines since the last look.
    void sync_rows();
    // An overrun in a step that began with room in the FIFO is a lost character.
    void check_overruns(unsigned level_before, unsigned overruns_before);
    // Thread level between events: nothing half-done.
    void check_between_events();
    void check_at_rest();

    size_t fifo_level() const { return fifo_.size(); }
    RunStats stats() const;

  private:
    board::MotorLines lines();
    void settle_closes();
    // The protocol's motor states brought up to now and held against the firmware's.
    void advance_models();

    board::Board& hw_;
    MotorView (*motor_)(void*);
    void* ctx_;
    FrameReference ref_;

    std::vector<std::pair<Cycle, Cycle>> spans_; // start and end of each burst on the line
    std::vector<uint8_t> sent_;
    bool all_nominal_ = true;
    std::deque<Cycle> fifo_; // arrival times of the entries in the receive FIFO
    unsigned overruns_seen_ = 0;
    uint64_t reads_ = 0, frames_ = 0, accepted_opens_ = 0;
    uint64_t reads_since_frame_ = 0;
    uint8_t last_read_[4] = {};
    bool grouping_completes_ = false;

    size_t rows_seen_ = 0;
    board::MotorLines prev_{board::Level::Z, board::Level::Z, board::Level::Z};
    struct Due {
        Cycle after; // the closing drive starts no earlier
        bool hold;   // and lasts a drive's length
        const char* what;
    };
    std::vector<Due> due_;           // closing drives owed since the last look
    std::vector<Cycle> close_times_; // closing drives started and not yet matched to one owed
    Cycle close_hold_until_ = 0;
    bool open_due_ = false, open_due_certain_ = false;

    struct Command {
        Cycle at; // when the receiver handed the frame on
        uint8_t action;
        uint32_t check;
    };
    std::vector<MotorModel> models_;
    std::vector<Command> commands_;          // handed on since the last look
    std::vector<FrameReference::Step> read_; // bytes read since the last look, in order
    std::vector<Cycle> close_writes_;        // closing drives started since the last look
    Cycle last_read_at_ = 0;                 // arrival of the last byte read since then
    bool held_before_ = false;               // part of a frame may have been held at the last look
    unsigned overruns_modelled_ = 0;
    Cycle next_zero_ = 0; // the first zero event after the last look
    uint64_t ticks_modelled_ = 0;
    // advance_models' scratch
    std::vector<Occurrence> seq_;
    std::vector<Cycle> ticks_;
    std::vector<MotorModel> start_, kept_, next_;
};

} // namespace keldra::fuzz
