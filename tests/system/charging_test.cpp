// SPDX-License-Identifier: MIT
// Charging cycles per block gives the per-instruction counts to the cycle:
// the same motor-line trace, VCD, JSON summary and time of every bus access,
// on long mixed runs of the real image and on small images that put board
// events and faults where blocks are charged at once.
#include "support/firmware.hpp"

#include "json_summary.hpp"

#include <cstdint>
#include <sstream>
#include <tuple>

namespace keldra::systest {
namespace {

using emulator::Charging;

struct Send {
    Cycle at;
    std::vector<uint8_t> bytes;
};

struct Record {
    std::vector<std::string> at_stops; // the JSON summary where each slice stopped
    std::string trace, vcd, fault;
    std::vector<std::tuple<Cycle, uint32_t, bool, uint32_t>> accesses;
    emulator::RunStats stats;
};

// Runs `elf` with `sends` queued, stopping and continuing at each of `stops`;
// from stop number `switch_at` on, charged per instruction (as the image fuzz
// target after start-up and an attaching debugger switch).
Record run(const std::string& elf, Charging charging, const std::vector<Cycle>& stops,
           const std::vector<Send>& sends = {}, size_t switch_at = SIZE_MAX) {
    EmulatedBoard b(elf, emulator::Options{charging});
    for (const Send& s : sends)
        b.board.sender().send(s.at, s.bytes);
    Record r;
    b.board.bus().on_access = [&](const board::BusAccess& a) {
        r.accesses.emplace_back(a.cycle, a.addr, a.write, a.value);
    };
    for (size_t i = 0; i < stops.size(); ++i) {
        if (i == switch_at) b.emu.charge_per_instruction();
        const emulator::Outcome o = b.run_until(stops[i]);
        std::ostringstream json;
        emulator::Summary summary;
        summary.stats = b.emu.stats();
        summary.initial_sp = b.emu.initial_sp();
        summary.fault = b.emu.fault();
        summary.violation = b.board.trace().first_violation();
        emulator::write_json(json, summary);
        r.at_stops.push_back(json.str());
        if (o == emulator::Outcome::Faulted) break;
    }
    std::ostringstream trace, vcd;
    b.board.trace().write_csv(trace);
    keldra::board::waveform::write_vcd(vcd, b.board.trace(), b.board.sender().edges(), b.emu.now());
    r.trace = trace.str();
    r.vcd = vcd.str();
    r.fault = b.emu.fault() ? b.emu.fault()->message : "";
    r.stats = b.emu.stats();
    return r;
}

void expect_same(const Record& block, const Record& insn) {
    EXPECT_EQ(block.at_stops, insn.at_stops);
    EXPECT_EQ(block.trace, insn.trace);
    EXPECT_EQ(block.vcd, insn.vcd);
    EXPECT_EQ(block.fault, insn.fault);
    ASSERT_EQ(block.accesses.size(), insn.accesses.size());
    for (size_t i = 0; i < block.accesses.size(); ++i)
        ASSERT_EQ(block.accesses[i], insn.accesses[i]) << "bus access " << i;
}

Record both(const std::string& elf, const std::vector<Cycle>& stops,
            const std::vector<Send>& sends = {}) {
    const Record block = run(elf, Charging::PerBlock, stops, sends);
    const Record insn = run(elf, Charging::PerInstruction, stops, sends);
    expect_same(block, insn);
    return block;
}

// The real image: stops inside and at the end of the start-up busy wait, a
// frame while the receiver is still off, every action, a rejected check,
// frames back to back and during a drive, stray bytes, then a long quiet run.
const uint32_t BAD = COMPARATOR; // the lower bound is outside the window
const std::vector<Send> MIXED_SENDS = {
    {seconds(1), frame(OPEN, ACCEPTED)},
    {ms(3200), frame(OPEN, ACCEPTED)},
    {ms(4000), frame(CLOSE, ACCEPTED)},
    {ms(5000), frame(OPEN_THEN_CLOSE, ACCEPTED)},
    {ms(6000), frame(OPEN, BAD)},
    {ms(7000), frame(OPEN, ACCEPTED)},
    {ms(7000) + FRAME, frame(CLOSE, ACCEPTED)},
    {ms(7150), frame(OPEN_THEN_CLOSE, ACCEPTED)},
    {ms(8000), {0x55, 0xAA, 0x01}},
    {ms(8100), frame(OPEN, ACCEPTED)},
};
const std::vector<Cycle> MIXED_STOPS = {
    seconds(1) + 3, 33'333'334,   63'999'999,   64'000'001,  64'000'005,  64'000'050,
    seconds(3),     ms(5500) + 1, ms(7010) + 2, seconds(12), seconds(40),
};

TEST(Charging, RealImageMixedRunIsIdentical) {
    const Record r = both(KELDRA_IMAGE_ELF, MIXED_STOPS, MIXED_SENDS);
    EXPECT_GT(r.stats.instructions, 48'000'000u); // the busy wait ran
    ASSERT_FALSE(r.stats.handlers.empty());
    EXPECT_GT(r.stats.handlers.size(), 1u); // the tick and the receive path
}

// Switched to per-instruction charging between two runs, inside the start-up
// wait's delay loop or after it, the run goes on to the cycle as it would have.
TEST(Charging, SwitchingToPerInstructionMidRunChangesNothing) {
    const Record block = run(KELDRA_IMAGE_ELF, Charging::PerBlock, MIXED_STOPS, MIXED_SENDS);
    for (const size_t switch_at : {size_t{1}, size_t{4}, size_t{7}}) {
        SCOPED_TRACE(switch_at);
        expect_same(block,
                    run(KELDRA_IMAGE_ELF, Charging::PerBlock, MIXED_STOPS, MIXED_SENDS, switch_at));
    }
}

// A timer tick every 200 cycles falls due at every kind of boundary inside a
// delay loop that blocks are charged for at once.
TEST(Charging, BoardEventsInsideATightLoopAreTakenAtTheirBoundary) {
    const Record r = both(test_image("loop_irq"), {us(100) + 1, ms(1), ms(3) + 3, ms(10)});
    ASSERT_EQ(r.stats.handlers.size(), 1u);
    EXPECT_GT(r.stats.handlers[0].entries, 400u);
}

// Delay loops skipped to their last pass leave the count, the flags and the
// time of running every pass, whether a stop falls inside them or not; a block
// that runs into one from a 32-bit instruction is charged by the block hook.
TEST(Charging, SkippedDelayLoopsLeaveWhatRunningThemLeaves) {
    const Record r = both(test_image("delay_loops"), {us(10) + 1, ms(1), ms(5) + 3, seconds(3)});
    EXPECT_GT(r.stats.skipped_passes, 16'000'000u); // the one from near 2^32 above all
}

// The small images: the cycle-model sequence (a divided clock included), the
// exception model, and faults whose pc and time end the run.
TEST(Charging, SmallImagesAndFaultsAreIdentical) {
    const char* images[] = {"timing",
                            "exceptions",
                            "fault_udf",
                            "fault_unmapped_read",
                            "fault_unmapped_fetch",
                            "fault_unaligned",
                            "fault_lockup",
                            "fault_handler_loop",
                            "fault_stack_overflow",
                            "fault_svc_masked"};
    for (const char* image : images) {
        SCOPED_TRACE(image);
        both(test_image(image), {us(10) + 1, ms(1), ms(20)});
    }
}

} // namespace
} // namespace keldra::systest
