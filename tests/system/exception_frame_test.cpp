// SPDX-License-Identifier: MIT
// The exception frame in-process: where entry puts it for an SP (padding, the
// ends of SRAM), what a return accepts, restores, and may leave in place.
#include "exception_frame.hpp"

#include <gtest/gtest.h>

namespace keldra::emulator::exception_frame {
namespace {

using mspm0::SRAM_BASE;
constexpr uint32_t TOP = SRAM_BASE + mspm0::SRAM_SIZE;
constexpr uint32_t STACKED_VALUES[6] = {0x10, 0x11, 0x12, 0x13, 0x1C, 0x0E0E0E0F};
constexpr uint32_t RETURN_TO = 0x1235; // entry stacks it with bit 0 clear

// The frame entry would stack for `sp` from the flags N and C, read back at
// `at` for a return to the exception it pre-empted.
Unstacking round_trip(uint32_t sp, uint32_t at, unsigned current) {
    Unstacking u;
    build(STACKED_VALUES, 0xA0000000u | XPSR_T | 0x3Fu, sp, RETURN_TO, current, u.frame);
    EXPECT_EQ(unstack(at, current, u), Unstacked::Ok);
    return u;
}

TEST(ExceptionFrame, PlacedBelowTheSpOnAnEightByteBoundaryAndUndoneAtReturn) {
    const struct {
        const char* what;
        uint32_t sp;
        uint32_t frame;
        bool padded;
        bool fits;
    } cases[] = {
        {"8-aligned at the top", TOP, TOP - 0x20, false, true},
        {"4 mod 8 at the top: a padding word", TOP - 4, TOP - 0x28, true, true},
        {"8-aligned onto the first word", SRAM_BASE + 0x20, SRAM_BASE, false, true},
        {"4 mod 8, padded onto the first word", SRAM_BASE + 0x24, SRAM_BASE, true, true},
        {"a word short at the bottom", SRAM_BASE + 0x1C, SRAM_BASE - 8, true, false},
        {"nothing left below", SRAM_BASE, SRAM_BASE - 0x20, false, false},
        {"SP 0 wraps", 0, 0xFFFFFFE0u, false, false},
        {"SP above SRAM", TOP + 0x20, TOP, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(address(c.sp), c.frame);
        EXPECT_EQ(in_sram(c.frame), c.fits);
        if (!c.fits) continue;
        const Unstacking u = round_trip(c.sp, c.frame, 0);
        EXPECT_EQ((u.frame[XPSR] & XPSR_ALIGNED) != 0, c.padded);
        EXPECT_EQ(u.regs.values[Unstacking::SP], c.sp)
            << "the return gives back the SP entry found";
    }
}

TEST(ExceptionFrame, ReturnRestoresTheStackedRegistersInOrder) {
    const Unstacking u = round_trip(TOP, TOP - 0x20, 17);
    EXPECT_EQ(u.frame[RETURN_ADDRESS], RETURN_TO & ~1u);
    // Only the flags of the xPSR found at entry survive, with T and the exception number.
    EXPECT_EQ(u.frame[XPSR], 0xA0000000u | XPSR_T | 17u);
    ASSERT_EQ(u.regs.count, 9);
    const int ids[9] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,
                        UC_ARM_REG_R3,   UC_ARM_REG_R12, UC_ARM_REG_LR,
                        UC_ARM_REG_XPSR, UC_ARM_REG_SP,  UC_ARM_REG_PC};
    const uint32_t values[9] = {
        0x10, 0x11, 0x12, 0x13, 0x1C, 0x0E0E0E0F, 0xA0000000u | XPSR_T | 17u, TOP, RETURN_TO | 1u};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(u.regs.ids[i], ids[i]) << i;
        EXPECT_EQ(u.regs.values[i], values[i]) << i;
    }
}

TEST(ExceptionFrame, ReturnRefusesAFrameThatIsNotTheResumedOnes) {
    const struct {
        const char* what;
        uint32_t xpsr;
        unsigned resumed;
    } refused[] = {
        {"another exception's number", XPSR_T | 17, 16},
        {"a handler's number on a return to Thread", XPSR_T | 16, 0},
        {"Thread's number on a return to a handler", XPSR_T | XPSR_ALIGNED, 16},
        {"T clear", 16, 16},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Unstacking u;
        u.frame[XPSR] = c.xpsr;
        EXPECT_EQ(unstack(TOP - 0x20, c.resumed, u), Unstacked::WrongXpsr);
        EXPECT_EQ(u.regs.count, 0) << "nothing to restore";
    }
}

// After a return to Thread mode with sleep-on-exit, whose registers were never
// written: entry again may keep the frame only when it would stack the same.
TEST(ExceptionFrame, RestackedInPlaceOnlyWhenEntryWouldStackTheSame) {
    const struct {
        const char* what;
        uint32_t sp;
        uint32_t at;
        uint32_t extra_xpsr; // in the frame beside what entry writes
        uint32_t return_addr;
        bool in_place;
    } cases[] = {
        {"8-aligned", TOP, TOP - 0x20, 0, RETURN_TO & ~1u, true},
        {"padded", TOP - 4, TOP - 0x28, 0, RETURN_TO & ~1u, true},
        {"another return address", TOP, TOP - 0x20, 0, 0x2000, false},
        {"frame off the 8-byte boundary", TOP - 0x1C, TOP - 0x1C - 0x20, 0, RETURN_TO & ~1u, false},
        {"xPSR bits entry would clear", TOP, TOP - 0x20, 1u << 12, RETURN_TO & ~1u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unstacking u;
        build(STACKED_VALUES, 0x40000000u, c.sp, RETURN_TO, 0, u.frame);
        u.frame[XPSR] |= c.extra_xpsr;
        ASSERT_EQ(unstack(c.at, 0, u), Unstacked::Ok);
        RegWrites w;
        ASSERT_EQ(restacks_in_place(u, c.return_addr, w), c.in_place);
        if (!c.in_place) continue;
        // r0-r3 and r12 as restored, the Thread EXC_RETURN, and xPSR.
        ASSERT_EQ(w.count, 7);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(w.values[i], STACKED_VALUES[i]) << i;
        EXPECT_EQ(w.ids[5], UC_ARM_REG_LR);
        EXPECT_EQ(w.values[5], EXC_RETURN_THREAD_MSP);
        EXPECT_EQ(w.ids[6], UC_ARM_REG_XPSR);
        EXPECT_EQ(w.values[6], 0x40000000u | XPSR_T);
    }
}

} // namespace
} // namespace keldra::emulator::exception_frame
