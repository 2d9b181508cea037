// SPDX-License-Identifier: MIT
// The motor sequencer on the board model: transitions, what each command leads
// to in each state, timing, reversal ordering and indivisible updates.
#include "native_firmware.hpp"

#include <functional>
#include <string>
#include <vector>

#include "native_fixture.hpp"

namespace {

using namespace keldra::test;

struct Snapshot {
    MotorState_t state;
    uint32_t timer;
    bool pending;
    MotorLines lines;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "state=" << int(s.state) << " timer=" << s.timer
              << " keldra::host::pending_close()=" << s.pending << " " << s.lines;
}

MotorLines lines_of(MotorState_t s) {
    return s == MOTOR_OPENING ? DRIVING_OPEN : s == MOTOR_CLOSING ? DRIVING_CLOSED : ALL_LOW;
}

class MotorSequencer : public NativeFirmware {
  public:
    void SetUp() override { restart(); }

    void restart() {
        power_on();
        keldra::native::restart_firmware_state();
        SYSCFG_DL_init();
        Motor_init();
    }

    Snapshot now() {
        return {keldra::host::motor_state(), keldra::host::motor_timer(),
                keldra::host::pending_close(), lines()};
    }

    // Ticks until rest, giving the states passed through as runs: "OPENING 30,
    // WAITING 500, CLOSING 30". Checks the lines against the state at every tick.
    std::string movement() {
        std::vector<std::pair<MotorState_t, unsigned>> runs;
        for (unsigned t = 0; t < 2000 && keldra::host::motor_state() != MOTOR_IDLE; t++) {
            EXPECT_EQ(lines(), lines_of(keldra::host::motor_state())) << "after tick " << t;
            if (runs.empty() || runs.back().first != keldra::host::motor_state())
                runs.push_back({keldra::host::motor_state(), 0});
            runs.back().second++;
            tick();
        }
        EXPECT_EQ(now(), (Snapshot{MOTOR_IDLE, 0, false, ALL_LOW}));
        static const char* names[] = {"IDLE", "OPENING", "WAITING", "CLOSING"};
        std::string out;
        for (auto& [s, n] : runs)
            out += (out.empty() ? "" : ", ") + std::string(names[s]) + " " + std::to_string(n);
        return out;
    }
};

// ---- how to reach each state with real commands ---------------------------------
struct Start {
    const char* name;
    std::function<void(MotorSequencer&)> reach;
    MotorState_t state;
    bool pending;
};

struct Command {
    const char* name;
    void (*op)();
};

const Command OPEN{"Motor_Open", Motor_Open};
const Command CLOSE{"Motor_Close", Motor_Close};
const Command OPEN_THEN_CLOSE{"Motor_OpenThenClose", Motor_OpenThenClose};

const Start STARTS[] = {
    {"idle", [](MotorSequencer&) {}, MOTOR_IDLE, false},
    {"opening",
     [](MotorSequencer& m) {
         Motor_Open();
         m.ticks(3);
     },
     MOTOR_OPENING, false},
    {"opening of open-then-close",
     [](MotorSequencer& m) {
         Motor_OpenThenClose();
         m.ticks(3);
     },
     MOTOR_OPENING, true},
    {"hold",
     [](MotorSequencer& m) {
         Motor_OpenThenClose();
         m.ticks(100);
     },
     MOTOR_WAITING, true},
    {"closing",
     [](MotorSequencer& m) {
         Motor_Close();
         m.ticks(3);
     },
     MOTOR_CLOSING, false},
    {"closing of open-then-close",
     [](MotorSequencer& m) {
         Motor_OpenThenClose();
         m.ticks(535);
     },
     MOTOR_CLOSING, true},
};

// ---- transitions -------------------------------------------------------------------

TEST_F(MotorSequencer, TicksChangeNothingAtRest) {
    ticks(50);
    EXPECT_EQ(now(), (Snapshot{MOTOR_IDLE, 0, false, ALL_LOW}));
    EXPECT_EQ(core().handler_runs(mspm0::irq::TIMG14_INT), 50u);
}

// Every command from every state: the immediate effect, then the whole movement
// that follows when no further command comes.
TEST_F(MotorSequencer, CommandInEveryState) {
    struct Case {
        unsigned start;
        const Command* cmd;
        const char* movement;
    };
    const char* OPEN_REST = "OPENING 30";
    const char* CLOSE_REST = "CLOSING 30";
    const char* FULL = "OPENING 30, WAITING 500, CLOSING 30";
    const Case cases[] = {
        {0, &OPEN, OPEN_REST}, {0, &CLOSE, CLOSE_REST}, {0, &OPEN_THEN_CLOSE, FULL},
        {1, &OPEN, OPEN_REST}, {1, &CLOSE, CLOSE_REST}, {1, &OPEN_THEN_CLOSE, FULL},
        {2, &OPEN, FULL},      {2, &CLOSE, CLOSE_REST}, {2, &OPEN_THEN_CLOSE, FULL},
        {3, &OPEN, FULL},      {3, &CLOSE, CLOSE_REST}, {3, &OPEN_THEN_CLOSE, FULL},
        {4, &OPEN, OPEN_REST}, {4, &CLOSE, CLOSE_REST}, {4, &OPEN_THEN_CLOSE, FULL},
        {5, &OPEN, FULL},      {5, &CLOSE, CLOSE_REST}, {5, &OPEN_THEN_CLOSE, FULL},
    };
    for (const Case& c : cases) {
        const Start& s = STARTS[c.start];
        SCOPED_TRACE(std::string(c.cmd->name) + " while " + s.name);
        restart();
        s.reach(*this);
        ASSERT_EQ(keldra::host::motor_state(), s.state);
        ASSERT_EQ(keldra::host::pending_close(), s.pending);

        c.cmd->op();
        const bool opens = c.cmd != &CLOSE;
        const bool pending_after = s.pending || c.cmd == &OPEN_THEN_CLOSE;
        EXPECT_EQ(now(), (Snapshot{opens ? MOTOR_OPENING : MOTOR_CLOSING, 30, pending_after,
                                   opens ? DRIVING_OPEN : DRIVING_CLOSED}));
        EXPECT_EQ(movement(), c.movement);
        EXPECT_FALSE(hw().trace().first_violation().has_value())
            << hw().trace().first_violation()->what;
    }
}

TEST_F(MotorSequencer, DriveEndsAtTheThirtiethTick) {
    Motor_Open();
    EXPECT_EQ(now(), (Snapshot{MOTOR_OPENING, 30, false, DRIVING_OPEN}));
    ticks(29);
    EXPECT_EQ(now(), (Snapshot{MOTOR_OPENING, 1, false, DRIVING_OPEN}));
    tick();
    EXPECT_EQ(now(), (Snapshot{MOTOR_IDLE, 0, false, ALL_LOW}));
}

TEST_F(MotorSequencer, OpenThenCloseMilestones) {
    Motor_OpenThenClose();
    ticks(30);
    EXPECT_EQ(now(), (Snapshot{MOTOR_WAITING, 500, true, ALL_LOW}));
    ticks(500);
    EXPECT_EQ(now(), (Snapshot{MOTOR_CLOSING, 30, true, DRIVING_CLOSED}));
    ticks(30);
    EXPECT_EQ(now(), (Snapshot{MOTOR_IDLE, 0, false, ALL_LOW}));
}

// A count already at 0 at a tick ends the drive or hold at that tick.
TEST_F(MotorSequencer, CountAlreadyZeroExpiresAtTheTick) {
    for (MotorState_t s : {MOTOR_OPENING, MOTOR_WAITING, MOTOR_CLOSING}) {
        SCOPED_TRACE(int(s));
        Motor_OpenThenClose();
        keldra::host::motor_state() = s;
        keldra::host::motor_timer() = 0;
        tick();
        EXPECT_EQ(keldra::host::motor_state(), s == MOTOR_OPENING   ? MOTOR_WAITING
                                               : s == MOTOR_WAITING ? MOTOR_CLOSING
                                                                    : MOTOR_IDLE);
        ticks(600);
    }
}

// ---- line ordering, read off the board's trace -----------------------------------------

TEST_F(MotorSequencer, ReversalsReleaseTheOldDirectionFirst) {
    const size_t rows_before = hw().trace().rows().size();
    Motor_Open();
    tick();
    Motor_Close();
    tick();
    Motor_OpenThenClose();
    Motor_Close();
    Motor_Open();

    EXPECT_FALSE(hw().trace().first_violation().has_value())
        << hw().trace().first_violation()->what;
    const auto& rows = hw().trace().rows();
    ASSERT_GT(rows.size(), rows_before);
    for (size_t i = rows_before; i < rows.size(); i++) {
        const MotorLines& l = rows[i].lines;
        EXPECT_EQ(l.enable, Level::High) << "enable dropped in row " << i;
        EXPECT_FALSE(l.open == Level::High && l.close == Level::High) << "row " << i;
    }
    EXPECT_EQ(lines(), DRIVING_OPEN);
}

// An accepted open frame is a close immediately followed by an open: close is
// high only between the two calls, never together with open.
TEST_F(MotorSequencer, CloseThenOpenLeavesOpening) {
    const size_t first = hw().trace().rows().size();
    Motor_Close();
    Motor_Open();
    EXPECT_EQ(now(), (Snapshot{MOTOR_OPENING, 30, false, DRIVING_OPEN}));
    const auto& rows = hw().trace().rows();
    std::vector<MotorLines> seen;
    for (size_t i = first; i < rows.size(); i++)
        seen.push_back(rows[i].lines);
    const std::vector<MotorLines> expected = {
        {Level::High, Level::Low, Level::High}, // enable with close
        {Level::High, Level::Low, Level::Low},  // close released
        DRIVING_OPEN,
    };
    EXPECT_EQ(seen, expected);
}

// ---- indivisible updates ------------------------------------------------------------------

// The tick falls due at each register access inside each command in turn; it is
// served right after the update and takes the fresh count down to 29.
TEST_F(MotorSequencer, TickDuringAnUpdateIsServedAfterIt) {
    for (const Command* cmd : {&OPEN, &CLOSE, &OPEN_THEN_CLOSE}) {
        for (unsigned from : {0u, 3u}) {
            // Count the command's register accesses once.
            restart();
            STARTS[from].reach(*this);
            unsigned accesses = 0;
            hw().bus().on_access = [&](const keldra::board::BusAccess&) { accesses++; };
            cmd->op();
            hw().bus().on_access = nullptr;
            ASSERT_GT(accesses, 0u);

            for (unsigned k = 0; k < accesses; k++) {
                SCOPED_TRACE(std::string(cmd->name) + " from " + STARTS[from].name +
                             ", tick at access " + std::to_string(k));
                restart();
                STARTS[from].reach(*this);
                const uint64_t runs = core().handler_runs(mspm0::irq::TIMG14_INT);
                unsigned n = 0;
                hw().bus().on_access = [&](const keldra::board::BusAccess&) {
                    if (n++ == k) hw().timer_raise(mspm0::timer::INT_ZERO);
                };
                cmd->op();
                hw().bus().on_access = nullptr;
                EXPECT_EQ(core().handler_runs(mspm0::irq::TIMG14_INT), runs + 1);
                const bool opens = cmd != &CLOSE;
                EXPECT_EQ(now(), (Snapshot{opens ? MOTOR_OPENING : MOTOR_CLOSING, 29,
                                           STARTS[from].pending || cmd == &OPEN_THEN_CLOSE,
                                           opens ? DRIVING_OPEN : DRIVING_CLOSED}));
                EXPECT_EQ(core().get_primask(), 0u) << "the command must restore the mask it found";
            }
        }
    }
}

// Inside a handler (mask already set) a command restores the set mask.
TEST_F(MotorSequencer, CommandRestoresTheMaskItFound) {
    core().set_primask(1);
    Motor_Close();
    EXPECT_EQ(core().get_primask(), 1u);
    core().set_primask(0);
    EXPECT_EQ(core().get_primask(), 0u);
}

// ---- the tick handler and Motor_init -----------------------------------------------------

TEST_F(MotorSequencer, TimerInterruptOtherThanZeroChangesNothing) {
    Motor_Open();
    tick();
    const Snapshot before = now();
    // A load event, unmasked for the test, runs the handler with another index.
    DL_Timer_enableInterrupt(TIMG14, mspm0::timer::INT_LOAD);
    const uint64_t runs = core().handler_runs(mspm0::irq::TIMG14_INT);
    hw().timer_raise(mspm0::timer::INT_LOAD);
    core().preemption_point();
    EXPECT_EQ(core().handler_runs(mspm0::irq::TIMG14_INT), runs + 1);
    EXPECT_EQ(now(), before);
    // No index pending at all.
    TIMG14_IRQHandler();
    EXPECT_EQ(now(), before);
}

TEST_F(MotorSequencer, InitStartsAStoppedTimerAndLeavesARunningOne) {
    const keldra::board::Cycle next = hw().timer().next_zero();
    Motor_init();
    EXPECT_EQ(hw().timer().next_zero(), next) << "a running timer keeps its phase";

    keldra::dl::write(TIMG14, mspm0::timer::CTRCTL,
                      keldra::dl::read(TIMG14, mspm0::timer::CTRCTL) & ~mspm0::timer::CTRCTL_EN);
    ASSERT_FALSE(hw().timer().counting());
    Motor_init();
    EXPECT_TRUE(hw().timer().counting());
    EXPECT_EQ(hw().timer().period(), keldra::board::Cycle{240000});
    EXPECT_EQ(now(), (Snapshot{MOTOR_IDLE, 0, false, ALL_LOW})) << "init changes no state or line";
}

} // namespace
