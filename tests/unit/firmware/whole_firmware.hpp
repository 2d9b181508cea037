// SPDX-License-Identifier: MIT
// The whole firmware, natively, from reset: main runs on the board model until
// the run's stop time; frames arrive through the UART model from the sender.
#pragma once

#include "native_firmware.hpp"

#include <initializer_list>
#include <vector>

#include "native_fixture.hpp"

namespace keldra::test {

class WholeFirmware : public NativeFirmware {
  public:
    void SetUp() override { fresh_board({}); }
    // A new board with these readings, the firmware's state as at reset.
    void fresh_board(const board::Readings& readings) {
        power_on(readings);
        keldra::native::restart_firmware_state();
    }

    // Runs main from reset until `t`.
    void run_main_until(board::Cycle t) {
        core().set_stop_at(t);
        try {
            keldra_firmware_main();
            ADD_FAILURE() << "main returned";
        } catch (const native::StopRun&) {
        }
    }

    // Boots and lets the start-up closing drive end: the mechanism is at rest.
    void boot() { run_main_until(START_UP_WAIT_CYCLES + 400 * MS); }

    // Continues the run (the core sleeps between interrupts) until `t`.
    void run_to(board::Cycle t) {
        core().set_stop_at(t);
        try {
            core().run_until(t);
        } catch (const native::StopRun&) {
        }
    }
    void run_for(board::Cycle d) { run_to(hw().now() + d); }

    // Sends bytes back to back from now on and runs until the last one has
    // been received and handled.
    void send(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> v(bytes);
        const board::Cycle end = hw().sender().send(hw().now(), v);
        run_to(end + 1 * MS);
    }
};

} // namespace keldra::test
