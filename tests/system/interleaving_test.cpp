// SPDX-License-Identifier: MIT
// Every receiver event at every instruction, on the real image. For each state the
// receiver can be in when a frame's last part comes (0 to 3 bytes held, with the
// deadline for the held part armed whenever bytes are held, and a held part that
// is never completed), with a movement running or holding, a reference run lists
// every handler run and every event: a byte entering the FIFO (the last one the
// frame's fourth), the receive timeout, the deadline's compare, the tick's zero
// event, and an overrun (the receive line held off in the NVIC while a fifth byte
// comes, since nothing in the firmware holds the handler off that long). Then each event is made to
// happen at each instruction boundary of each handler run it can meet: the tick's clock and the
// serial line are independent, so shifting every send moves the line's events and runs against the
// tick's, and shifting the frame's last part moves its events and runs against the held part's.
// Events that meet no handler run fall while the core sleeps in the idle loop, as in the reference
// runs themselves.
//
// Every run must keep the motor-line invariants and the documented rule: a frame
// of four bytes with no silence longer than FRAME_SILENCE_US between them starts
// its closing drive, then what its action names; a held part the line leaves
// silent is dropped with a closing drive. And a response bound: the closing drive
// of a frame starts within RESPONSE of its last stop bit when the FIFO's level can
// report that byte, within the receive timeout plus RESPONSE when only the timeout
// can; a dropped part's within FRAME_GIVE_UP_MS.
#include "support/firmware.hpp"

#include "receiver_readings.hpp"
#include "registers.hpp"
#include "scs_regs.hpp"
#include "timer_regs.hpp"
#include "uart_regs.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>

namespace keldra::systest {
namespace {

namespace ci = board::reg::cpu_int;
constexpr uint32_t UART_RIS = board::reg::uart::UART0_BASE + ci::RIS;
constexpr uint32_t TIMER_RIS = board::reg::timer::TIMG14_BASE + ci::RIS;
constexpr unsigned UART0_IRQ = 15, TIMG14_IRQ = 16;

constexpr Cycle CHAR = 10 * BIT;
// A byte enters the FIFO at its stop bit's sample: 9.5 bit periods after its
// start bit's edge (the receiver's 16x sample, rounded down).
constexpr Cycle ARRIVAL = 19 * BIT / 2;
constexpr Cycle SILENCE = us(1750), GIVE_UP = ms(20);
// The receive timeout the firmware sets: 15 bit periods of a quiet line.
constexpr Cycle TIMEOUT = 15 * BIT;
// The response bound: the longest receive handler run (the frame's, through the
// callback and a motor operation, about 9 us) twice, as a byte that comes in while
// one run ends is taken by a second, plus one pre-emption by the tick's longest
// run (about 3 us), plus exception entry: 30 us in all.
constexpr Cycle RESPONSE = us(30);

constexpr uint32_t REJECTED = COMPARATOR;
constexpr uint32_t NVIC = board::reg::nvic::BASE;
// The overrun scenario lets the receive line on this long after the frame's first
// start bit: after the fifth byte has come.
constexpr Cycle LINE_ON = 5 * CHAR + us(100);

// A frame's last part after a held part, or a held part alone.
struct Scenario {
    const char* name;
    unsigned held;     // bytes of the frame sent before the gap
    bool completed;    // the rest follows the gap; otherwise the held part is dropped
    bool deadline_gap; // the gap puts the held part's deadline among the rest's bytes
    // The receive line is held off in the NVIC while the frame and one byte more
    // come, the last overrunning the full FIFO; the handler runs when it is let on.
    bool overrun = false;
};
constexpr Scenario SCENARIOS[] = {
    {"whole frame", 0, true, false},
    {"1 held, rest after 800 us", 1, true, false},
    {"2 held, rest after 800 us", 2, true, false},
    {"3 held, rest after 800 us", 3, true, false},
    {"1 held, deadline among the rest", 1, true, true},
    {"2 held, deadline among the rest", 2, true, true},
    {"1 held, dropped", 1, false, false},
    {"2 held, dropped", 2, false, false},
    {"3 held, dropped", 3, false, false},
    {"overrun", 0, true, false, true},
};

// What the movement is doing when the scenario comes: an opening drive (and the
// frame an accepted open), or the hold of an open-then-close (and the frame
// rejected: only its closing drive).
enum class Motor { Running, Holding };

// What an item moves with: the held part, the rest, the tick, or the moment the
// receive line is let on again (the overrun scenario).
enum class Group : uint8_t { Held, Rest, Tick, LineOn };
enum class Kind : uint8_t { Byte, Timeout, Compare, Zero, Overrun, ReceiveRun, TickRun };

struct Item {
    Kind kind;
    Group group;
    Cycle at;                      // the event, or the run's entry
    std::vector<Cycle> boundaries; // a run's instruction boundaries
};

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::Byte:
        return "byte";
    case Kind::Timeout:
        return "timeout";
    case Kind::Compare:
        return "deadline";
    case Kind::Zero:
        return "zero event";
    case Kind::Overrun:
        return "overrun";
    case Kind::ReceiveRun:
        return "UART0_IRQHandler";
    default:
        return "TIMG14_IRQHandler";
    }
}

// The sends of one run: the setup frame, the held part at `start`, the rest
// `gap` after the held part's last stop bit.
struct Sends {
    Cycle start, gap;
    Cycle line_on = 0; // after the rest's start: the receive line let on again (overrun only)
};

class Harness {
  public:
    Harness(const test::ReceiverReading& r, Motor m)
        : fw_(test::reading(r.key_value)), motor_(m), level_reports_(r.lone_byte_at_once) {
        fw_.run(AT_REST);
        period_ = fw_.board.timer().period();
    }

    struct Tally {
        unsigned interleavings = 0;
        Cycle worst_frame = 0, worst_drop = 0; // responses
        std::string worst_case;
        std::map<std::string, unsigned> pairs; // event at run: how many boundaries
    };

    // Every event at every boundary of every run it can meet, for `s`.
    void sweep(const Scenario& s, Tally& tally) {
        SCOPED_TRACE(s.name);
        const Cycle gap = gap_for(s);
        const Cycle p = slot();
        const std::vector<Item> items = reference(s, {p, gap, s.overrun ? LINE_ON : 0});
        ASSERT_FALSE(items.empty());
        // The reference run's events that no handler run met came in the idle loop,
        // the core asleep in its WFI; the run was checked like every other.
        for (const Item& e : items) {
            if (e.kind == Kind::ReceiveRun || e.kind == Kind::TickRun) continue;
            const bool in_run = std::any_of(items.begin(), items.end(), [&](const Item& r) {
                return (r.kind == Kind::ReceiveRun || r.kind == Kind::TickRun) &&
                       !r.boundaries.empty() && r.at <= e.at && e.at <= r.boundaries.back();
            });
            if (!in_run) ++tally.pairs[std::string(kind_name(e.kind)) + " at the idle loop"];
        }
        for (const Item& run : items) {
            if (run.kind != Kind::ReceiveRun && run.kind != Kind::TickRun) continue;
            for (const Item& e : items) {
                if (e.kind == Kind::ReceiveRun || e.kind == Kind::TickRun || e.group == run.group)
                    continue;
                // Shifting every send moves the line's side against the tick's;
                // shifting the rest moves it against the held part, and the moment
                // the line is let on against the bytes.
                const bool line_vs_tick = e.group == Group::Tick || run.group == Group::Tick;
                if (!line_vs_tick && !s.completed) continue;
                const bool line_on =
                    !line_vs_tick && (e.group == Group::LineOn || run.group == Group::LineOn);
                if (!line_vs_tick && !line_on && s.overrun) continue;
                const bool event_moves =
                    run.group == Group::Tick || e.group == Group::Rest || e.group == Group::LineOn;
                for (const Cycle b : run.boundaries) {
                    const int64_t d =
                        event_moves ? int64_t(b) - int64_t(e.at) : int64_t(e.at) - int64_t(b);
                    const int64_t dp = line_vs_tick ? d : 0, dl = line_on ? d : 0;
                    const int64_t dg = line_vs_tick || line_on ? 0 : d;
                    // The rest moved against the held part keeps a gap the rule
                    // decides (an event the rest cannot meet without overlapping
                    // the held part, or beyond the silence, is not one it meets).
                    const int64_t g2 = int64_t(gap) + dg;
                    if (g2 < 0 || g2 > int64_t(std::max(gap, SILENCE - 5 * BIT))) continue;
                    const Cycle p2 = slot();
                    const Sends sends{Cycle(int64_t(p2) + dp), Cycle(g2),
                                      s.overrun ? Cycle(int64_t(LINE_ON) + dl) : 0};
                    const std::string what = std::string(kind_name(e.kind)) + " at " +
                                             kind_name(run.kind) + " +" +
                                             std::to_string(b - run.at) + " cycles";
                    check(s, sends, what, tally);
                    if (::testing::Test::HasFatalFailure()) return;
                    ++tally.interleavings;
                    ++tally.pairs[std::string(kind_name(e.kind)) + " at " + kind_name(run.kind)];
                }
            }
        }
    }

  private:
    // A start for the next run, clear of the last one's movement, a millisecond
    // before a zero event: the reference run meets the tick.
    Cycle slot() {
        const Cycle now = fw_.emu.now() + ms(500);
        const Cycle z = fw_.board.timer().next_zero();
        return z + ((now - z) / period_ + 1) * period_ - ms(1);
    }

    std::vector<uint8_t> scenario_frame() const {
        return motor_ == Motor::Running ? frame(OPEN, ACCEPTED) : frame(OPEN, REJECTED);
    }

    // The gap after the held part. Among the rest's bytes: the held part's deadline,
    // seen in a run where the rest never comes, falls half a character before the
    // rest's last byte enters the FIFO.
    Cycle gap_for(const Scenario& s) {
        if (!s.deadline_gap) return us(800);
        const Cycle p = slot();
        send_all(s, {p, 0}, false);
        const Cycle held_end = p + s.held * CHAR;
        Cycle dropped = 0;
        for (Cycle t = held_end; t < held_end + GIVE_UP && dropped == 0; t += us(5)) {
            fw_.run(t);
            const board::MotorLines l = fw_.board.trace().at(t);
            if (l.close == board::Level::High && t > held_end + ms(1)) dropped = t;
        }
        fw_.run(p + ms(400));
        EXPECT_NE(dropped, 0u) << "the held part was not dropped";
        const Cycle rest = (protocol::FRAME_BYTES - s.held) * CHAR;
        return dropped - held_end - (rest - CHAR + ARRIVAL) + CHAR / 2;
    }

    void send_all(const Scenario& s, const Sends& at, bool with_rest) {
        const Cycle lead = motor_ == Motor::Running ? ms(100) : ms(400);
        const uint8_t setup = motor_ == Motor::Running ? OPEN : OPEN_THEN_CLOSE;
        fw_.send(at.start - lead, frame(setup, ACCEPTED));
        std::vector<uint8_t> f = scenario_frame();
        if (s.held > 0) fw_.send(at.start, {f.begin(), f.begin() + s.held});
        f.resize(f.size() + (s.overrun ? 1 : 0), 0xFF); // the byte that overruns
        if (with_rest) fw_.send(at.start + s.held * CHAR + at.gap, {f.begin() + s.held, f.end()});
        overruns_ = fw_.board.uart().overruns();
        line_on_ = 0;
        if (s.overrun) {
            fw_.run(at.start - us(20));
            fw_.board.nvic().write(NVIC + board::reg::nvic::ICER, 1u << UART0_IRQ);
            line_on_ = at.start + s.held * CHAR + at.gap + at.line_on;
        }
    }

    // Runs to `t`, letting the receive line on where the scenario does.
    void run_to(Cycle t) {
        if (line_on_ != 0 && t >= line_on_) {
            fw_.run(line_on_);
            fw_.board.nvic().write(NVIC + board::reg::nvic::ISER, 1u << UART0_IRQ);
            line_on_ = 0;
        }
        fw_.run(t);
    }

    // The reference run, stepped an instruction at a time through the scenario:
    // every event and every handler run, each with the part of the schedule it
    // moves with.
    std::vector<Item> reference(const Scenario& s, const Sends& at) {
        send_all(s, at, s.completed);
        const Cycle from = at.start - us(20);
        fw_.run(from);
        const Cycle rest_start = at.start + s.held * CHAR + at.gap;
        const Cycle until = std::max(s.completed ? rest_start + 4 * CHAR + ms(1)
                                                 : at.start + s.held * CHAR + SILENCE + ms(1),
                                     from + ms(2));
        std::vector<Item> items;
        if (s.held == 0 || s.completed) {
            for (unsigned i = s.held; i < protocol::FRAME_BYTES; ++i)
                items.push_back(
                    {Kind::Byte, Group::Rest, rest_start + (i - s.held) * CHAR + ARRIVAL, {}});
        }
        for (unsigned i = 0; i < s.held; ++i)
            items.push_back({Kind::Byte, Group::Held, at.start + i * CHAR + ARRIVAL, {}});
        const auto group_before = [&](Cycle t, std::initializer_list<Kind> kinds) {
            const Item* last = nullptr;
            for (const Item& i : items)
                if (i.at <= t && std::find(kinds.begin(), kinds.end(), i.kind) != kinds.end() &&
                    (!last || i.at >= last->at))
                    last = &i;
            return last ? last->group : Group::Tick;
        };
        size_t runs[2] = {0, 0};
        uint32_t uris = peek(UART_RIS), tris = peek(TIMER_RIS);
        bool active[2] = {false, false};
        const Cycle on_at = line_on_;
        unsigned overruns = fw_.board.uart().overruns();
        while (fw_.emu.now() < until) {
            const Cycle event = fw_.board.next_event();
            run_to(fw_.emu.now() + 1);
            const Cycle now = fw_.emu.now();
            const uint32_t u = peek(UART_RIS), t = peek(TIMER_RIS);
            if (event <= now) {
                if ((u & ~uris) & board::reg::uart::INT_RTOUT)
                    items.push_back({Kind::Timeout, group_before(event, {Kind::Byte}), event, {}});
                if ((t & ~tris) & board::reg::timer::INT_ZERO)
                    items.push_back({Kind::Zero, Group::Tick, event, {}});
                if ((t & ~tris) & board::reg::timer::INT_CCD0)
                    items.push_back(
                        {Kind::Compare, group_before(event, {Kind::ReceiveRun}), event, {}});
                if (fw_.board.uart().overruns() > overruns)
                    items.push_back({Kind::Overrun, Group::Rest, event, {}});
            }
            overruns = fw_.board.uart().overruns();
            uris = u;
            tris = t;
            for (unsigned h = 0; h < 2; ++h) {
                const bool on = fw_.board.nvic().active(h == 0 ? UART0_IRQ : TIMG14_IRQ);
                if (on && !active[h]) {
                    Group g = h == 0 ? group_before(now, {Kind::Byte, Kind::Timeout, Kind::Compare})
                                     : group_before(now, {Kind::Zero, Kind::Compare});
                    if (h == 0 && on_at != 0 && now >= on_at && now < on_at + us(20))
                        g = Group::LineOn;
                    items.push_back({h == 0 ? Kind::ReceiveRun : Kind::TickRun, g, now, {}});
                    runs[h] = items.size() - 1;
                }
                active[h] = on;
                if (on && !fw_.emu.asleep()) items[runs[h]].boundaries.push_back(now);
            }
        }
        check_outcome(s, at, "reference run");
        return items;
    }

    uint32_t peek(uint32_t addr) { return fw_.board.bus().read(addr); }

    void check(const Scenario& s, const Sends& at, const std::string& what, Tally& tally) {
        send_all(s, at, s.completed);
        const Cycle r = check_outcome(s, at, what);
        Cycle& worst = s.completed ? tally.worst_frame : tally.worst_drop;
        if (r > worst) {
            worst = r;
            if (s.completed) tally.worst_case = std::string(s.name) + ", " + what;
        }
    }

    // Runs the scenario to its end; the rule and the bound. Returns the response.
    Cycle check_outcome(const Scenario& s, const Sends& at, const std::string& what) {
        SCOPED_TRACE(what);
        const Cycle rest_start = at.start + s.held * CHAR + at.gap;
        // The last byte enters the FIFO at its stop bit's sample.
        const Cycle last_stop =
            (s.completed ? rest_start + (protocol::FRAME_BYTES + s.overrun - s.held) * CHAR
                         : at.start + s.held * CHAR) -
            CHAR + ARRIVAL;
        run_to(last_stop + ms(320));
        [&] {
            ASSERT_FALSE(fw_.board.trace().first_violation())
                << fw_.board.trace().first_violation()->what;
        }();
        const std::vector<Drive> ds = fw_.drives_from(at.start - us(1));
        size_t first_close = ds.size();
        for (size_t i = 0; i < ds.size(); ++i)
            if (ds[i].direction == 'c' && ds[i].start >= at.start) {
                first_close = i;
                break;
            }
        if (first_close == ds.size()) {
            ADD_FAILURE() << "no closing drive";
            return 0;
        }
        const Drive& c = ds[first_close];
        if (s.overrun) {
            // The frame, when the handler read it before the fifth byte came; all of
            // it dropped, with a closing drive and nothing more, when that overran.
            const Cycle on = std::max(rest_start + at.line_on, last_stop - CHAR);
            const int64_t r = int64_t(c.start) - int64_t(on);
            EXPECT_LE(r, int64_t(RESPONSE)) << "closing drive " << r << " cycles late";
            const bool overran = fw_.board.uart().overruns() > overruns_;
            const bool opened =
                std::any_of(ds.begin() + first_close, ds.end(), [&](const Drive& d) {
                    return d.direction == 'o' && d.start < c.start + ms(5);
                });
            EXPECT_EQ(opened, !overran && motor_ == Motor::Running)
                << (overran ? "overran" : "no overrun");
            return r > 0 ? Cycle(r) : 0;
        }
        const int64_t response = int64_t(c.start) - int64_t(last_stop);
        if (s.completed) {
            // Not before the frame's last byte entered the FIFO: no drop of the held part.
            EXPECT_GT(c.start, last_stop) << "closing drive before the frame's end";
            const Cycle bound = level_reports_ ? RESPONSE : TIMEOUT + RESPONSE;
            EXPECT_LE(response, int64_t(bound)) << "closing drive " << response << " cycles late";
            if (motor_ == Motor::Running) {
                EXPECT_EQ(ds.size(), first_close + 2) << "the open that follows";
                if (ds.size() == first_close + 2) {
                    const Drive& o = ds[first_close + 1];
                    EXPECT_EQ(o.direction, 'o');
                    EXPECT_LE(o.start - c.end, us(20));
                    EXPECT_GE(o.length(), DRIVE_MIN);
                    EXPECT_LE(o.length(), DRIVE_MAX + us(5));
                }
            }
        } else {
            EXPECT_GE(response, int64_t(SILENCE - 5 * BIT)) << "held part dropped early";
            EXPECT_LE(response, int64_t(GIVE_UP)) << "held part dropped late";
        }
        if (motor_ == Motor::Holding || !s.completed) {
            EXPECT_EQ(ds.size(), first_close + 1) << "only the closing drive";
            EXPECT_GE(c.length(), DRIVE_MIN);
            EXPECT_LE(c.length(), DRIVE_MAX + us(5));
        }
        return response > 0 ? Cycle(response) : 0;
    }

    Firmware fw_;
    unsigned overruns_ = 0; // before the run
    Cycle line_on_ = 0;     // when the receive line is let on, 0 when it is on
    Motor motor_;
    bool level_reports_;
    Cycle period_ = 0;
};

class Interleavings : public ::testing::TestWithParam<test::ReceiverReading> {};

TEST_P(Interleavings, EveryEventAtEveryInstructionBoundary) {
    Harness::Tally tally;
    for (const Motor m : {Motor::Running, Motor::Holding}) {
        SCOPED_TRACE(m == Motor::Running ? "movement running" : "movement holding");
        Harness h(GetParam(), m);
        for (const Scenario& s : SCENARIOS) {
            h.sweep(s, tally);
            if (HasFatalFailure()) return;
        }
    }
    // The figures for the measurements report, one line per reading.
    for (const auto& [pair, n] : tally.pairs)
        std::printf("  %-42s %6u\n", pair.c_str(), n);
    const auto in_us = [](Cycle c) { return double(c) * 1e6 / CYCLES_PER_SECOND; };
    std::printf("interleavings under %s: %u; worst frame response %.1f us (%s); worst drop "
                "%.1f us after the held part\n",
                *GetParam().key_value ? GetParam().key_value : "the default readings",
                tally.interleavings, in_us(tally.worst_frame), tally.worst_case.c_str(),
                in_us(tally.worst_drop));
    // Each event met each kind of run it can meet. With the threshold at one entry
    // every byte is read as it comes: the FIFO is empty whenever the timeout would
    // fire, and no receive run is under way when a deadline comes (a byte meets one
    // only where the line was held off).
    const bool at_once = std::string(GetParam().key_value) == "rx-early-level=1";
    for (const char* pair :
         {"byte at TIMG14_IRQHandler", "byte at UART0_IRQHandler", "deadline at TIMG14_IRQHandler",
          "zero event at UART0_IRQHandler", "overrun at TIMG14_IRQHandler",
          "overrun at UART0_IRQHandler", "byte at the idle loop", "deadline at the idle loop",
          "zero event at the idle loop", "overrun at the idle loop"})
        EXPECT_GT(tally.pairs[pair], 0u) << pair;
    for (const char* pair : {"timeout at TIMG14_IRQHandler", "deadline at UART0_IRQHandler"})
        EXPECT_EQ(tally.pairs[pair] > 0, !at_once) << pair;
}

INSTANTIATE_TEST_SUITE_P(Readings, Interleavings, ::testing::ValuesIn(test::RECEIVER_READINGS),
                         [](const auto& info) {
                             std::string name =
                                 *info.param.key_value ? info.param.key_value : "default";
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace keldra::systest
