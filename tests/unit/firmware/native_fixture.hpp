// SPDX-License-Identifier: MIT
// Runs firmware modules natively on the board model: a board, its native runner
// attached to the device layer, and views of the motor lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "board.hpp"
#include "host_port.h"
#include "keldra_lines.hpp"
#include "native_runner.hpp"
#include "wiring.hpp"

namespace keldra::board {
inline std::ostream& operator<<(std::ostream& os, const MotorLines& l) {
    return os << "enable=" << level_char(l.enable) << " open=" << level_char(l.open)
              << " close=" << level_char(l.close);
}
} // namespace keldra::board

namespace keldra::test {

class NativeFirmware : public ::testing::Test {
  public:
    NativeFirmware() { power_on(); }
    ~NativeFirmware() override { host::attach(nullptr); }

    // A new board and core, as at power-on (module state is the caller's); the
    // board settles what no manual does as `readings` say.
    void power_on(const board::Readings& readings = {}) {
        host::attach(nullptr);
        core_.reset();
        hw_ = std::make_unique<board::Board>(readings);
        core_ = std::make_unique<native::NativeRunner>(*hw_, host::irq_vectors);
        host::attach(core_.get());
    }
    board::Board& hw() { return *hw_; }
    native::NativeRunner& core() { return *core_; }

    MotorLines lines() {
        auto& g = hw().gpioa();
        namespace w = board::wiring;
        return {g.level(w::MOTOR_ENABLE_PIN), g.level(w::MOTOR_OPEN_PIN),
                g.level(w::MOTOR_CLOSE_PIN)};
    }

    // Runs to the next zero event of the tick timer and serves it.
    void tick() {
        const board::Cycle due = hw().timer().next_zero();
        ASSERT_NE(due, board::NEVER) << "the tick timer is not counting";
        core().run_until(due);
    }
    void ticks(unsigned n) {
        for (unsigned i = 0; i < n; i++)
            tick();
    }

  private:
    std::unique_ptr<board::Board> hw_;
    std::unique_ptr<native::NativeRunner> core_;
};

} // namespace keldra::test
