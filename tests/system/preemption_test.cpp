// SPDX-License-Identifier: MIT
// A tick at every instruction, on the real image: for each command path the
// timer's zero event is made to fall at each instruction boundary of the receive
// handler in turn, and for each tick path a frame is made to arrive at each
// instruction boundary of the tick handler. Every run must keep the motor-line
// invariants, never fault, and end with the drives of the un-pre-empted run,
// shifted by at most the one tick the timing explains.
#include "support/firmware.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace keldra::systest {
namespace {

constexpr uint32_t REJECTED = COMPARATOR; // the lower bound lies outside the window
constexpr uint8_t NO_FRAME = 0xFF;        // a setup without a frame: the mechanism at rest

// Where the firmware stands when the tick or the frame comes: a setup frame sent
// half a period after a zero event, then `ticks` zero events later.
struct Setup {
    const char* name;
    uint8_t action; // accepted setup frame, or NO_FRAME
    unsigned ticks;
};
constexpr Setup IDLE{"idle", NO_FRAME, 3};
constexpr Setup OPENING{"opening", OPEN, 3};
constexpr Setup HOLDING{"holding", OPEN_THEN_CLOSE, 33};
constexpr Setup CLOSING{"closing", CLOSE, 3};
// The zero events that end a drive or a hold.
constexpr Setup OPENING_ENDS{"opening ends", OPEN, 30};
constexpr Setup OPENING_ENDS_INTO_HOLD{"opening ends into hold", OPEN_THEN_CLOSE, 30};
constexpr Setup HOLD_ENDS{"hold ends", OPEN_THEN_CLOSE, 530};
constexpr Setup CLOSING_ENDS{"closing ends", CLOSE, 30};

enum class Interrupted { Receive, Tick };

struct Path {
    Interrupted handler; // whose instruction boundaries are visited
    Setup setup;
    uint8_t action;
    uint32_t check;
};

const char* action_name(uint8_t a) {
    switch (a) {
    case OPEN:
        return "open";
    case CLOSE:
        return "close";
    case OPEN_THEN_CLOSE:
        return "open-then-close";
    default:
        return "other";
    }
}

std::string path_name(const Path& p) {
    return std::string(p.handler == Interrupted::Receive ? "tick in receive: "
                                                         : "frame in tick: ") +
           p.setup.name + ", " + (p.check == ACCEPTED ? "accepted " : "rejected ") +
           action_name(p.action);
}

const Path PATHS[] = {
    // The receive handler, a tick at each of its instructions: every action from
    // every motor state, and a rejected frame from every motor state.
    {Interrupted::Receive, IDLE, OPEN, ACCEPTED},
    {Interrupted::Receive, IDLE, CLOSE, ACCEPTED},
    {Interrupted::Receive, IDLE, OPEN_THEN_CLOSE, ACCEPTED},
    {Interrupted::Receive, IDLE, OPEN, REJECTED},
    {Interrupted::Receive, OPENING, OPEN, ACCEPTED},
    {Interrupted::Receive, OPENING, CLOSE, ACCEPTED},
    {Interrupted::Receive, OPENING, OPEN_THEN_CLOSE, ACCEPTED},
    {Interrupted::Receive, OPENING, OPEN, REJECTED},
    {Interrupted::Receive, HOLDING, OPEN, ACCEPTED},
    {Interrupted::Receive, HOLDING, CLOSE, ACCEPTED},
    {Interrupted::Receive, HOLDING, OPEN_THEN_CLOSE, ACCEPTED},
    {Interrupted::Receive, HOLDING, OPEN, REJECTED},
    {Interrupted::Receive, CLOSING, OPEN, ACCEPTED},
    {Interrupted::Receive, CLOSING, CLOSE, ACCEPTED},
    {Interrupted::Receive, CLOSING, OPEN_THEN_CLOSE, ACCEPTED},
    {Interrupted::Receive, CLOSING, OPEN, REJECTED},
    // The tick handler on each of its paths, a frame arriving at each of its
    // instructions.
    {Interrupted::Tick, IDLE, OPEN, ACCEPTED},
    {Interrupted::Tick, OPENING, OPEN, REJECTED},
    {Interrupted::Tick, OPENING_ENDS, OPEN, ACCEPTED},
    {Interrupted::Tick, OPENING_ENDS_INTO_HOLD, OPEN, REJECTED},
    {Interrupted::Tick, HOLDING, CLOSE, ACCEPTED},
    {Interrupted::Tick, HOLD_ENDS, OPEN, ACCEPTED},
    {Interrupted::Tick, CLOSING, OPEN_THEN_CLOSE, ACCEPTED},
    {Interrupted::Tick, CLOSING_ENDS, OPEN, REJECTED},
};

// Long enough for any command to play out and the mechanism to come to rest.
constexpr Cycle SETTLE = seconds(6);
// The drives compared are those in force from this long before the zero event on:
// before the frame of every run compared.
constexpr Cycle WINDOW_LEAD = ms(5) + 2 * FRAME;

class Bench {
  public:
    Bench() {
        fw_.run(AT_REST);
        period_ = fw_.board.timer().period();
    }
    Cycle period() const { return period_; }

    // Brings the firmware into `s`; returns the zero event that finds it there.
    Cycle set_up(const Setup& s) {
        const Cycle z0 = fw_.board.timer().next_zero() + period_;
        if (s.action != NO_FRAME) fw_.send(z0 + period_ / 2 - FRAME, frame(s.action, ACCEPTED));
        return z0 + Cycle{s.ticks} * period_;
    }

    // Instruction boundaries, as offsets from `origin`, of the next run of the
    // handler `name` that begins at or after `from`: the times at which each of
    // its instructions starts.
    std::vector<Cycle> boundaries(const char* name, Cycle from, Cycle origin) {
        fw_.run(from);
        const uint64_t before = entries(name);
        std::vector<Cycle> out;
        bool inside = false;
        for (unsigned steps = 0; steps < 100'000; ++steps) {
            fw_.run(fw_.emu.now() + 1);
            if (!inside) inside = entries(name) != before;
            if (!inside) continue;
            if (fw_.emu.asleep()) return out;
            out.push_back(fw_.emu.now() - origin);
        }
        ADD_FAILURE() << name << " did not end";
        return out;
    }

    // When the frame sent at `s` completes in the receiver: its last stop bit's
    // sample, the board's next event once the frame is under way.
    Cycle completion(Cycle s) {
        fw_.run(s + FRAME - BIT);
        return fw_.board.next_event();
    }

    void send(Cycle at, const Path& p) { fw_.send(at, frame(p.action, p.check)); }

    // Runs until the command has played out and returns the drives in force from
    // `from` on (the runs compared take it WINDOW_LEAD before their zero event).
    std::vector<Drive> outcome(Cycle from, Cycle until) {
        fw_.run(until);
        std::vector<Drive> out;
        for (const Drive& d : drives(fw_.board.trace()))
            if (d.end > from && d.start < until) out.push_back(d);
        return out;
    }
    bool at_rest() { return fw_.board.trace().at(fw_.emu.now()) == ALL_LOW; }
    const std::optional<board::Violation>& violation() {
        return fw_.board.trace().first_violation();
    }
    unsigned max_nesting() const { return fw_.emu.stats().max_nesting; }

  private:
    uint64_t entries(const char* name) const {
        const auto s = fw_.emu.stats();
        const auto* h = handler(s, name);
        return h ? h->entries : 0;
    }

    Firmware fw_;
    Cycle period_ = 0;
};

// The zero event nearest to `t`, counted from `z`.
int64_t tick_index(Cycle t, Cycle z, Cycle period) {
    const int64_t d = int64_t(t) - int64_t(z);
    const int64_t p = int64_t(period);
    return (d >= 0 ? d + p / 2 : d - p / 2) / p;
}

// Same drives in the same order, each starting and ending at most one zero
// event away from the reference's.
std::string compare(const std::vector<Drive>& ref, Cycle ref_z, const std::vector<Drive>& got,
                    Cycle z, Cycle period) {
    if (ref.size() != got.size())
        return std::to_string(got.size()) + " drives, the un-pre-empted run has " +
               std::to_string(ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i].direction != got[i].direction) return "drive " + std::to_string(i) + " reversed";
        const auto shift = [&](Cycle a, Cycle b) {
            return std::abs(tick_index(a, ref_z, period) - tick_index(b, z, period));
        };
        if (shift(ref[i].start, got[i].start) > 1 || shift(ref[i].end, got[i].end) > 1)
            return "drive " + std::to_string(i) + " moved by more than one tick";
    }
    return "";
}

TEST(Preemption, EveryInstructionBoundaryOfEveryPath) {
    Bench bench;
    const Cycle period = bench.period();
    ASSERT_EQ(period, ms(10));
    unsigned total = 0;
    std::printf("%-58s %10s\n", "path", "boundaries");
    for (const Path& p : PATHS) {
        const std::string name = path_name(p);
        SCOPED_TRACE(name);
        const bool in_receive = p.handler == Interrupted::Receive;

        // The un-pre-empted run: the frame lands half a period away from the
        // zero event (before it for the receive paths, after it for the tick's).
        Cycle z = bench.set_up(p.setup);
        const Cycle probe = in_receive ? z - period / 2 - FRAME : z + period / 2 - FRAME;
        bench.send(probe, p);
        const Cycle latency = bench.completion(probe) - probe; // start bit to completion
        // Boundaries of the receive handler, from the frame's first start bit; the
        // tick handler's are measured on a run of its own.
        std::vector<Cycle> offsets;
        if (in_receive) offsets = bench.boundaries("UART0_IRQHandler", probe + latency - 1, probe);
        const std::vector<Drive> ref = bench.outcome(z - WINDOW_LEAD, probe + SETTLE);
        ASSERT_TRUE(bench.at_rest());
        const Cycle ref_z = z;
        if (!in_receive) {
            z = bench.set_up(p.setup);
            offsets = bench.boundaries("TIMG14_IRQHandler", z - 1, z);
            bench.outcome(z, z + SETTLE);
            ASSERT_TRUE(bench.at_rest());
        }
        ASSERT_FALSE(offsets.empty());

        unsigned held = 0;
        for (size_t k = 0; k < offsets.size(); ++k) {
            z = bench.set_up(p.setup);
            // Receive paths: the zero event at the handler's k-th boundary. Tick
            // paths: the frame completes at the tick handler's k-th boundary.
            const Cycle s = in_receive ? z - offsets[k] : z + offsets[k] - latency;
            bench.send(s, p);
            const std::vector<Drive> got = bench.outcome(z - WINDOW_LEAD, s + SETTLE);
            ASSERT_FALSE(bench.violation()) << bench.violation()->what << ", boundary " << k;
            ASSERT_TRUE(bench.at_rest()) << "boundary " << k;
            const std::string diff = compare(ref, ref_z, got, z, period);
            EXPECT_EQ(diff, "") << "boundary " << k;
            held += diff.empty();
        }
        EXPECT_EQ(held, offsets.size());
        total += unsigned(offsets.size());
        std::printf("%-58s %10zu%s\n", name.c_str(), offsets.size(),
                    held == offsets.size() ? "  all hold" : "  FAILED");
    }
    std::printf("%-58s %10u\n", "all paths", total);
    EXPECT_EQ(bench.max_nesting(), 2u) << "the tick pre-empted the receive handler";
}

} // namespace
} // namespace keldra::systest
