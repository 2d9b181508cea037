// SPDX-License-Identifier: MIT
// The exception model on a small image: frames, EXC_RETURN, nesting by
// priority, tail-chaining, PRIMASK, WFI wake-up and sleep-on-exit.
#include "support/emulated_board.hpp"

namespace keldra::systest {
namespace {

constexpr uint32_t THREAD = 0xFFFFFFF9u, HANDLER = 0xFFFFFFF1u;
constexpr uint32_t TOP = 0x20000400u;

class ExceptionModel : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(b.run_until(ms(1)), emulator::Outcome::ReachedUntil); }

    struct Entry {
        uint32_t ipsr, lr, sp, stacked_pc;
    };
    Entry logged(unsigned i) const {
        const uint32_t at = b.address_of("log") + 16 * i;
        return {b.emu.read_word(at), b.emu.read_word(at + 4), b.emu.read_word(at + 8),
                b.emu.read_word(at + 12)};
    }
    unsigned log_size() const { return (b.word("log_ptr") - b.address_of("log")) / 16; }
    uint32_t label(const char* name) const { return b.address_of(name) & ~1u; }

    EmulatedBoard b{test_image("exceptions")};
};

TEST_F(ExceptionModel, HandlersRunInPriorityOrderWithTheRightFrames) {
    struct Expected {
        const char* what;
        uint32_t ipsr, lr, sp;
        const char* resumes_at;
    };
    const Expected expected[] = {
        {"SVCall from Thread", 11, THREAD, TOP - 0x20, "after_svc"},
        {"IRQ 0 from Thread", 16, THREAD, TOP - 0x20, "after_pend_a"},
        {"IRQ 1 pre-empts IRQ 0", 17, HANDLER, TOP - 0x40, "irq0_resume"},
        {"IRQ 2 tail-chains on IRQ 0's frame", 18, THREAD, TOP - 0x20, "after_pend_a"},
        {"IRQ 3 with SP 4 mod 8: padded frame", 19, THREAD, TOP - 4 - 0x24, "after_pend_b"},
        {"IRQ 4 deferred by PRIMASK", 20, THREAD, TOP - 0x20, "after_cpsie_c"},
        {"IRQ 8 (0x40) before IRQ 5 and 6 (0xC0)", 24, THREAD, TOP - 0x20, "after_cpsie_d"},
        {"IRQ 5 before IRQ 6: lower number on a tie", 21, THREAD, TOP - 0x20, "after_cpsie_d"},
        {"IRQ 6", 22, THREAD, TOP - 0x20, "after_cpsie_d"},
        {"IRQ 9 after WFI with PRIMASK", 25, THREAD, TOP - 0x20, "after_cpsie_e"},
        {"IRQ 10 before sleep-on-exit", 26, THREAD, TOP - 0x20, "after_pend_f"},
    };
    ASSERT_EQ(log_size(), std::size(expected));
    for (unsigned i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const Entry got = logged(i);
        EXPECT_EQ(got.ipsr, e.ipsr) << e.what;
        EXPECT_EQ(got.lr, e.lr) << e.what;
        EXPECT_EQ(got.sp, e.sp) << e.what;
        EXPECT_EQ(got.stacked_pc, label(e.resumes_at)) << e.what;
    }
}

TEST_F(ExceptionModel, ThreadStateSurvivesHandlers) {
    EXPECT_EQ(b.word("regs_ok"), 1u) << "r0-r3 and r12 restored from the frame";
    EXPECT_EQ(b.word("sp_after_b"), TOP - 4) << "the padding word is removed on return";
    EXPECT_EQ(b.word("count_masked"), 5u) << "nothing taken while PRIMASK is set";
    EXPECT_EQ(b.word("count_after_wfi"), 9u) << "WFI woke without taking the interrupt";
}

TEST_F(ExceptionModel, SleepOnExitNeverResumesThread) {
    EXPECT_EQ(b.word("thread_resumed"), 0u);
    EXPECT_TRUE(b.emu.asleep());
    const emulator::RunStats s = b.emu.stats();
    EXPECT_EQ(s.max_nesting, 2u);
    EXPECT_EQ(s.stack_high_water, 0x40u); // two frames: IRQ 1 on IRQ 0
    EXPECT_FALSE(b.emu.fault());
}

// WFE: the event register set (SEV, an interrupt newly pending with
// SEVONPEND) lets one WFE through; otherwise the core sleeps until an
// interrupt it takes, and PRIMASK keeps the tick from waking it.
TEST(Wfe, SleepsUntilAnEventOrAnInterruptTaken) {
    const struct {
        const char* image;
        uint32_t min_completed, max_completed;
    } cases[] = {
        {"wfe_plain", 0, 0},
        {"wfe_sev", 1, 1},
        {"wfe_sevonpend", 1, 1},
        {"wfe_tick", 99, 100}, // a tick every 100 us for 10 ms
        {"wfe_tick_masked", 0, 0},
        {"wfe_tick_masked_sevonpend", 1, 1}, // the tick stays pending: newly so once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        EmulatedBoard b(test_image(c.image));
        ASSERT_EQ(b.run_until(ms(10)), emulator::Outcome::ReachedUntil);
        EXPECT_GE(b.word("completed"), c.min_completed);
        EXPECT_LE(b.word("completed"), c.max_completed);
        const emulator::RunStats s = b.emu.stats();
        EXPECT_GT(s.asleep_cycles, s.cycles * 9 / 10) << "the core slept";
        EXPECT_LT(s.instructions, 100u + 40 * c.max_completed) << "no WFE ran as a no-op loop";
    }
}

} // namespace
} // namespace keldra::systest
