// SPDX-License-Identifier: MIT
// Delay-loop recognition on the halfwords of a block's instructions, and the
// passes a loop is worked out to run against the flags SUBS and the branch
// would give pass by pass.
#include "delay_loop.hpp"

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <vector>

namespace keldra::emulator {
namespace {

constexpr uint32_t START = 0x1000;
constexpr int NOT_FOUND = -1;

struct Recognition {
    const char* what;
    std::vector<uint16_t> first_halfwords; // as the assembler encodes them
    int reg;                               // UC_ARM_REG_R*, or NOT_FOUND
    uint32_t step;
    bool bhi;
};

TEST(DelayLoop, RecognisedOnlyAsSubsNopsAndABranchBack) {
    const Recognition cases[] = {
        {"subs r0,#4; nop; bhi", {0x3804, 0x46C0, 0xD8FC}, UC_ARM_REG_R0, 4, true},
        {"subs r2,#255; bhi", {0x3AFF, 0xD8FD}, UC_ARM_REG_R2, 255, true},
        {"subs r1,#1; bne", {0x3901, 0xD1FD}, UC_ARM_REG_R1, 1, false},
        {"subs r6,#4; nop (hint); mov r8,r8; bne",
         {0x3E04, 0xBF00, 0x46C0, 0xD1FB},
         UC_ARM_REG_R6,
         4,
         false},
        {"subs r7,#1; bne", {0x3F01, 0xD1FD}, UC_ARM_REG_R7, 1, false},
        {"subs r0,#0: a count that never moves", {0x3800, 0xD8FD}, NOT_FOUND, 0, false},
        {"adds r1,#1 inside", {0x3801, 0x3101, 0xD8FC}, NOT_FOUND, 0, false},
        {"adds r0,#1 counting", {0x3001, 0xD1FD}, NOT_FOUND, 0, false},
        {"bhi to the nop", {0x3801, 0x46C0, 0xD8FD}, NOT_FOUND, 0, false},
        {"bhi to before the block", {0x3801, 0x46C0, 0xD8FB}, NOT_FOUND, 0, false},
        {"bcs back", {0x3801, 0x46C0, 0xD2FC}, NOT_FOUND, 0, false},
        {"bgt back", {0x3801, 0x46C0, 0xDCFC}, NOT_FOUND, 0, false},
        {"b back, unconditional", {0x3801, 0xE7FD}, NOT_FOUND, 0, false},
        {"svc in the branch's place", {0x3801, 0xDFFD}, NOT_FOUND, 0, false},
        {"the subs alone", {0x3801}, NOT_FOUND, 0, false},
        {"no instructions", {}, NOT_FOUND, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DelayLoop loop = DelayLoop::find(c.first_halfwords, START);
        EXPECT_EQ(loop.counter_reg, c.reg);
        EXPECT_EQ(loop.found(), c.reg != NOT_FOUND);
        if (!loop.found()) continue;
        EXPECT_EQ(loop.counter_step, c.step);
        EXPECT_EQ(loop.loops_while_above_step, c.bhi);
    }
}

// Passes from `count`, SUBS's carry (no borrow) and zero flags deciding each
// time whether the branch goes back; 0 when it still loops after `cap` passes.
uint64_t simulated_passes(uint32_t count, uint32_t step, bool bhi, uint64_t cap) {
    for (uint64_t passes = 1; passes <= cap; ++passes) {
        const bool carry = count >= step;
        count -= step;
        const bool zero = count == 0;
        if (!(bhi ? carry && !zero : !zero)) return passes;
    }
    return 0;
}

TEST(DelayLoop, PassesAsTheFlagsDecide) {
    std::vector<uint32_t> counts;
    for (uint32_t c = 0; c <= 600; ++c)
        counts.push_back(c);
    for (const uint32_t c : {0xFFFFFFFFu, 0xFFFFFF01u, 0xFFFFFF00u, 0x80000000u})
        counts.push_back(c);
    for (const bool bhi : {true, false}) {
        for (const uint32_t step : {1u, 3u, 4u, 255u}) {
            DelayLoop loop;
            loop.counter_reg = UC_ARM_REG_R0;
            loop.counter_step = step;
            loop.loops_while_above_step = bhi;
            for (const uint32_t count : counts) {
                SCOPED_TRACE(testing::Message()
                             << (bhi ? "bhi" : "bne") << " step " << step << " count " << count);
                // Near 2^32 only where the simulation stays short.
                const uint64_t cap = uint64_t{count} / step + 2;
                if (cap > (uint64_t{1} << 25)) continue;
                const uint64_t passes = loop.passes(count);
                const uint64_t simulated = simulated_passes(count, step, bhi, cap);
                // BHI always worked out; BNE when a pass leaves zero before
                // the count wraps, and never wrongly when not.
                if (bhi || (count != 0 && count % step == 0)) {
                    EXPECT_NE(passes, 0u);
                }
                if (passes != 0) {
                    EXPECT_EQ(passes, simulated);
                }
            }
        }
    }
}

} // namespace
} // namespace keldra::emulator
