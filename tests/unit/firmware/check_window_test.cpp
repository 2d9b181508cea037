// SPDX-License-Identifier: MIT
// The check window of the command handler, built once per window width under
// test (each build's check_window.h).
#include "native_firmware.hpp"

#include "native_fixture.hpp"

namespace {

using namespace keldra::test;

constexpr uint32_t WIDTH = KELDRA_CHECK_WINDOW_WIDTH;

class CheckWindow : public NativeFirmware {
  public:
    void SetUp() override {
        keldra::native::restart_firmware_state();
        SYSCFG_DL_init();
        Motor_init();
    }

    // Does an open frame with this check move the mechanism open?
    bool opens(uint32_t check) {
        keldra::host::motor_state() = MOTOR_IDLE;
        handle_uart_message(0, check);
        return keldra::host::motor_state() == MOTOR_OPENING;
    }
};

TEST_F(CheckWindow, Edges) {
    struct Case {
        uint32_t comparator;
        uint32_t check;
        bool accepted;
    };
    const bool wide = WIDTH > 1;
    const Case cases[] = {
        {0x00A5C300, 0x00A5C300, false}, // equal to the lower bound
        {0x00A5C300, 0x00A5C301, wide},  // first value inside
        {0x00A5C300, 0x00A5C300 + WIDTH - 1, wide},
        {0x00A5C300, 0x00A5C300 + WIDTH, false}, // equal to the upper bound
        {0x00A5C300, 0x00A5C2FF, false},
        {0x00FFFFFF, 0x00FFFFFF, false}, // comparator at the largest 24-bit value
        {0x01000000, 0x00FFFFFF, false}, // and above it
        {0xFFFFFFF0, 0x00000000, false}, // lower + width wraps past 2^32
        {0xFFFFFFF0, 0x00000005, false},
        {0x00000000, 0x00000001, wide}, // comparator 0
        {0x00000000, 0x00000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "comparator 0x" << c.comparator
                                        << " check 0x" << c.check << " width 0x" << WIDTH);
        check_comparator = c.comparator;
        EXPECT_EQ(opens(c.check), c.accepted);
    }
}

// Over every 24-bit check value: exactly those strictly inside the window open.
TEST_F(CheckWindow, ExhaustiveOverAllCheckValues) {
    uint32_t accepted = 0, first = 0, last = 0;
    for (uint32_t check = 0; check < (1u << 24); check++) {
        if (opens(check)) {
            if (accepted++ == 0) first = check;
            last = check;
            ASSERT_EQ(lines(), DRIVING_OPEN);
        }
    }
    if (WIDTH <= 1) {
        EXPECT_EQ(accepted, 0u) << "a window of width 0 or 1 holds no value";
    } else {
        EXPECT_EQ(accepted, WIDTH - 1);
        EXPECT_EQ(first, uint32_t{KELDRA_CHECK_COMPARATOR} + 1);
        EXPECT_EQ(last, uint32_t{KELDRA_CHECK_COMPARATOR} + WIDTH - 1);
    }
}

// Actions other than 0, 1 and 2 do nothing even inside the window.
TEST_F(CheckWindow, OnlyKnownActionsMove) {
    if (WIDTH <= 1) GTEST_SKIP() << "no value is inside a window this narrow";
    const uint32_t inside = KELDRA_CHECK_COMPARATOR + 1;
    for (unsigned action = 0; action < 256; action++) {
        keldra::host::motor_state() = MOTOR_IDLE;
        keldra::host::pending_close() = false;
        handle_uart_message(uint8_t(action), inside);
        const MotorState_t expected = action == 0 || action == 2 ? MOTOR_OPENING
                                      : action == 1              ? MOTOR_CLOSING
                                                                 : MOTOR_IDLE;
        EXPECT_EQ(keldra::host::motor_state(), expected) << "action " << action;
        EXPECT_EQ(keldra::host::pending_close(), action == 2) << "action " << action;
    }
}

} // namespace
