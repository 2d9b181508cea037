// SPDX-License-Identifier: MIT
// The cycle model, measured between marker stores of a small image: each
// instruction class, the delay loop, and exception entry and return.
#include "support/emulated_board.hpp"

#include "cycle_model.hpp"
#include "mspm0c110x_regs.h"

#include <vector>

namespace keldra::systest {
namespace {

constexpr uint32_t MARKER = mspm0::nvic::ICPR;

struct Write {
    Cycle cycle;
    uint32_t addr;
};

std::vector<Write> board_writes(EmulatedBoard& b) {
    std::vector<Write> writes;
    b.board.bus().on_access = [&](const board::BusAccess& a) {
        if (a.write) writes.push_back({a.cycle, a.addr});
    };
    EXPECT_EQ(b.run_until(ms(1)), emulator::Outcome::ReachedUntil);
    b.board.bus().on_access = nullptr;
    return writes;
}

TEST(CycleModel, InstructionClassesCostWhatTheCoreTakes) {
    EmulatedBoard b(test_image("timing"));
    const std::vector<Write> w = board_writes(b);

    // Cycles from one marker store (2 cycles itself) to the next.
    struct Step {
        const char* what;
        Cycle cycles;
    };
    const Step steps[] = {
        {"4 x adds", 2 + 4},
        {"ldr + str", 2 + 2 + 2},
        {"b (always taken)", 2 + 2},
        {"cmp + beq taken over two nops", 2 + 1 + 2},
        {"cmp + bne not taken, two nops", 2 + 1 + 1 + 2},
        {"bl + bx lr", 2 + 3 + 2},
        {"bl + push {r4,lr} + pop {r4,pc}", 2 + 3 + 3 + 4},
        {"mrs + msr", 2 + 3 + 3},
        {"cpsid + cpsie", 2 + 1 + 1},
        {"muls", 2 + 32},
        {"ldm of three", 2 + 4},
        {"100 delay passes", 2 + 1 + 1 + 99 * 4 + 3},
    };
    ASSERT_GE(w.size(), std::size(steps) + 1);
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(w[i].addr, MARKER);
        EXPECT_EQ(w[i + 1].cycle - w[i].cycle, steps[i].cycles) << steps[i].what;
    }
}

TEST(CycleModel, ExceptionEntryAndReturn) {
    EmulatedBoard b(test_image("timing"));
    const std::vector<Write> w = board_writes(b);
    // ... marker, ISER, ISPR (the pend), handler marker, thread marker, ICER.
    size_t pend = 0;
    while (pend < w.size() && w[pend].addr != mspm0::nvic::ISPR)
        ++pend;
    ASSERT_LT(pend + 2, w.size());
    const Cycle entry = emulator::EXCEPTION_ENTRY_CYCLES;
    const Cycle ret = emulator::EXCEPTION_RETURN_CYCLES;
    // The pending store (2) ends at a boundary where the entry starts.
    EXPECT_EQ(w[pend + 1].cycle - w[pend].cycle, 2 + entry);
    // Handler: marker (2), bx lr (2), then the return.
    EXPECT_EQ(w[pend + 2].cycle - w[pend + 1].cycle, 2 + 2 + ret);
}

TEST(CycleModel, ADividedMainClockStretchesEveryCycle) {
    EmulatedBoard b(test_image("timing"));
    const std::vector<Write> w = board_writes(b);
    size_t slowed = 0;
    while (slowed < w.size() && w[slowed].addr != mspm0::sysctl::BASE + mspm0::sysctl::MCLKCFG)
        ++slowed;
    ASSERT_LT(slowed + 2, w.size());
    EXPECT_EQ(b.board.cpu_cycle_length(), 2u);
    // Marker store and four adds, each cycle two reference cycles long.
    EXPECT_EQ(w[slowed + 2].cycle - w[slowed + 1].cycle, 2 * (2 + 4));
}

TEST(CycleModel, SleepSkipsTimeAndCountsIt) {
    EmulatedBoard b(test_image("timing"));
    ASSERT_EQ(b.run_until(seconds(1)), emulator::Outcome::ReachedUntil);
    const emulator::RunStats s = b.emu.stats();
    EXPECT_EQ(s.cycles, seconds(1));
    EXPECT_TRUE(b.emu.asleep());
    EXPECT_LT(s.instructions, 1000u); // nothing ran while asleep
    EXPECT_GT(s.asleep_cycles, seconds(1) - us(100));
}

} // namespace
} // namespace keldra::systest
