// SPDX-License-Identifier: MIT
// The whole machine as a value: cut a run anywhere, take a snapshot and go on;
// restore the snapshot (into the same emulator and into a fresh one for the
// same image) and go on again: the trace, the VCD and the JSON are the same
// bytes, and the same as the run that never stopped.
#include "support/firmware.hpp"

#include "exception_state.hpp"
#include "json_summary.hpp"
#include "state_io.hpp"
#include "wiring.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

namespace keldra::systest {
namespace {

constexpr Cycle END = seconds(10);
constexpr Cycle FRAME_AT = seconds(3);
constexpr unsigned TIMG14_EXCEPTION = 16 + board::wiring::TIMG14_IRQ;

struct Outputs {
    std::string trace, vcd, json;
    bool operator==(const Outputs&) const = default;
};

Outputs outputs(EmulatedBoard& b) {
    Outputs o;
    std::ostringstream trace, vcd, json;
    b.board.trace().write_csv(trace);
    keldra::board::waveform::write_vcd(vcd, b.board.trace(), b.board.sender().edges(), b.emu.now());
    emulator::write_json(json, {b.emu.stats(), b.emu.initial_sp(), b.emu.fault(),
                                b.board.trace().first_violation(), std::nullopt, std::nullopt,
                                std::nullopt});
    return {trace.str(), vcd.str(), json.str()};
}

void queue_hold(board::Board& board) {
    board.sender().send(FRAME_AT, frame(OPEN_THEN_CLOSE, ACCEPTED));
}

// The tick's zero event that a frame's handler is made to overlap.
Cycle tick_after(Cycle t) {
    EmulatedBoard probe(KELDRA_IMAGE_ELF);
    queue_hold(probe.board);
    EXPECT_EQ(probe.run_until(t), emulator::Outcome::ReachedUntil);
    return probe.board.timer().next_zero();
}

// An accepted open-then-close frame at 3 s (its 5 s hold follows), and a
// frame whose handler starts just before a tick after the hold (the receive
// event comes at the last byte's stop bit, half a bit before the frame's end).
struct Schedule {
    Cycle tick = tick_after(ms(8500));
    Cycle late_frame = tick - FRAME + us(10);
    void queue(board::Board& board) const {
        queue_hold(board);
        board.sender().send(late_frame, frame(OPEN, COMPARATOR - 1));
    }
};

std::unique_ptr<EmulatedBoard> machine(const Schedule* schedule) {
    auto b = std::make_unique<EmulatedBoard>(KELDRA_IMAGE_ELF);
    if (schedule) schedule->queue(b->board);
    return b;
}

// Runs `b` on, `step` cycles at a time from `from`, to the first moment where
// `here` holds; fails when none comes before `to`.
Cycle run_to_first(EmulatedBoard& b, Cycle from, Cycle to, Cycle step,
                   const std::function<bool(EmulatedBoard&)>& here) {
    EXPECT_EQ(b.run_until(from), emulator::Outcome::ReachedUntil);
    for (Cycle t = from; t < to; t += step) {
        b.run_until(t);
        if (here(b)) return b.emu.now();
    }
    ADD_FAILURE() << "no such moment";
    return to;
}

struct Cut {
    const char* where;
    Cycle from, to, step; // the cut: the first moment in [from, to), looked at every step,
    std::function<bool(EmulatedBoard&)> here; // where `here` holds
};

TEST(MachineSnapshot, GoingOnFromARestoredSnapshotGivesTheSameBytes) {
    const Schedule schedule;
    const auto any = [](EmulatedBoard&) { return true; };
    const Cut cuts[] = {
        {"in the start-up wait's delay loop", ms(20), ms(21), 1,
         [](EmulatedBoard& b) { return b.emu.stats().skipped_passes > 0 && !b.emu.asleep(); }},
        {"asleep at rest", seconds(1), AT_REST, ms(1),
         [](EmulatedBoard& b) { return b.emu.asleep(); }},
        // The tick's priority is above the receiver's: its event pre-empts the
        // UART handler at the boundary where it falls due. 1 cycle at a time:
        // the tick's handler runs for less than 50.
        {"inside the tick's handler, pre-empting the UART handler", schedule.tick,
         schedule.tick + ms(1), 1,
         [](EmulatedBoard& b) {
             const board::ExceptionState& e = b.board.exceptions();
             return e.depth() == 2 && e.current() == TIMG14_EXCEPTION;
         }},
        {"with a frame's bytes on the line", FRAME_AT + FRAME / 2, FRAME_AT + FRAME, 1, any},
        {"during the 5 s hold", FRAME_AT + seconds(2), FRAME_AT + seconds(3), 1, any},
        {"at the time limit, an odd cycle inside a handler's run", FRAME_AT + FRAME + 77,
         FRAME_AT + FRAME + 78, 1, any},
    };
    auto whole = machine(&schedule);
    ASSERT_EQ(whole->run_until(END), emulator::Outcome::ReachedUntil);
    const Outputs never_stopped = outputs(*whole);

    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.where);
        auto b = machine(&schedule);
        const Cycle at = run_to_first(*b, c.from, c.to, c.step, c.here);
        const auto snap = b->emu.snapshot();
        ASSERT_EQ(b->run_until(END), emulator::Outcome::ReachedUntil);
        const Outputs first = outputs(*b);
        EXPECT_EQ(first, never_stopped);

        b->emu.restore(*snap);
        EXPECT_EQ(b->emu.now(), at);
        ASSERT_EQ(b->run_until(END), emulator::Outcome::ReachedUntil);
        EXPECT_EQ(outputs(*b), first) << "restored into the same emulator";

        auto fresh = machine(nullptr); // the sends are the snapshot's
        fresh->emu.restore(*snap);
        ASSERT_EQ(fresh->run_until(END), emulator::Outcome::ReachedUntil);
        EXPECT_EQ(outputs(*fresh), first) << "restored into a fresh emulator";

        // Through the state file's bytes, into another fresh one.
        auto loaded = machine(nullptr);
        loaded->emu.restore(*loaded->emu.decode(b->emu.encode(*snap)));
        ASSERT_EQ(loaded->run_until(END), emulator::Outcome::ReachedUntil);
        EXPECT_EQ(outputs(*loaded), first) << "restored from its bytes";
    }
}

TEST(MachineSnapshot, AStateOfAnotherImageOrWithBytesChangedIsRefused) {
    auto b = machine(nullptr);
    ASSERT_EQ(b->run_until(ms(10)), emulator::Outcome::ReachedUntil);
    const auto snap = b->emu.snapshot();
    EmulatedBoard other(test_image("timing"));
    EXPECT_THROW(other.emu.restore(*snap), std::invalid_argument);
    const std::string bytes = b->emu.encode(*snap);
    EXPECT_THROW(other.emu.decode(bytes), std::invalid_argument);
    std::string changed = bytes;
    changed[changed.size() / 2] ^= 1;
    EXPECT_THROW(b->emu.decode(changed), board::StateError);
    EXPECT_THROW(b->emu.decode(bytes.substr(0, bytes.size() - 1)), board::StateError);
}

} // namespace
} // namespace keldra::systest
