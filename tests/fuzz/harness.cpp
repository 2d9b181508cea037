// SPDX-License-Identifier: MIT
// The whole firmware, natively, from reset; the harness sits between the firmware
// and the native runner as the host port, so it sees every register access.
#include "harness.hpp"

#include <algorithm>
#include <utility>

#include "board.hpp"
#include "exception_state.hpp"
#include "host_port.h"
#include "mspm0c110x_regs.h"
#include "native_firmware.hpp"
#include "native_runner.hpp"
#include "oracle.hpp"
#include "schedule.hpp"
#include "wiring.hpp"

namespace keldra::fuzz {

namespace {

constexpr uint32_t RXDATA_ADDR = mspm0::uart::UART0_BASE + mspm0::uart::RXDATA;
constexpr uint32_t DOUTSET_ADDR = mspm0::gpio::GPIOA_BASE + mspm0::gpio::DOUTSET31_0;
constexpr unsigned PIN_CLOSE = board::wiring::MOTOR_CLOSE_PIN;

class Harness final : public host::Port {
  public:
    Harness(std::vector<Burst> schedule, const board::Readings& readings)
        : schedule_(std::move(schedule)), hw_(readings) {
        native::restart_firmware_state();
        host::attach(this);
        active_ = this;
    }
    ~Harness() {
        host::attach(nullptr);
        active_ = nullptr;
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    RunStats run() {
        boot();
        const Cycle last = oracle_.send_schedule(schedule_);
        const Cycle end = last + SETTLE;
        while (hw_.now() < end) {
            const Cycle t = oracle_.next_stop();
            if (t == board::NEVER) break;
            step(std::min(t, end));
            oracle_.check_between_events();
        }
        oracle_.check_at_rest();
        return oracle_.stats();
    }

    // Port: every access of the firmware passes here.
    uint32_t read32(uint32_t addr) override {
        oracle_.sync_rows();
        if (addr != RXDATA_ADDR) {
            const uint32_t v = core_.read32(addr);
            oracle_.sync_rows();
            return v;
        }
        // Time does not pass while the firmware runs: new entries arrived now.
        oracle_.sync_arrivals(hw_.now());
        const uint32_t v = core_.read32(addr);
        oracle_.on_rx(uint8_t(v & mspm0::uart::RXDATA_DATA_MASK));
        oracle_.sync_rows();
        return v;
    }
    void write32(uint32_t addr, uint32_t value) override {
        oracle_.sync_rows();
        if (addr == DOUTSET_ADDR && (value & (1u << PIN_CLOSE)) != 0)
            oracle_.on_close_write(hw_.now());
        core_.write32(addr, value);
        oracle_.sync_rows();
    }
    uint32_t get_primask() override { return core_.get_primask(); }
    void set_primask(uint32_t value) override {
        core_.set_primask(value);
        oracle_.sync_rows();
    }
    void wait_for_interrupt() override { core_.wait_for_interrupt(); }
    void delay_cycles(uint32_t cycles) override { core_.delay_cycles(cycles); }

  private:
    static MotorView motor(void*) {
        return {keldra::host::motor_state(), keldra::host::motor_timer(),
                keldra::host::pending_close()};
    }

    void boot() {
        core_.set_stop_at(BOOTED);
        try {
            keldra_firmware_main();
            oracle_.fail("main returned");
        } catch (const native::StopRun&) {
        }
        core_.set_stop_at(board::NEVER);
        // Every frame the receiver hands on passes the oracle first.
        uart_set_rx_callback(&Harness::on_frame);
        oracle_.check_booted();
    }

    static void on_frame(uint8_t action, uint32_t check) {
        active_->oracle_.on_frame(action, check);
        handle_uart_message(action, check);
    }

    // Advances to `t`, the next event, delivering interrupts as they fall due.
    void step(Cycle t) {
        oracle_.sync_arrivals(hw_.now());
        const auto level_before = unsigned(oracle_.fifo_level());
        const unsigned overruns_before = hw_.uart().overruns();
        if (t == hw_.next_event()) {
            // One event: carry it out and take what it pends. The core goes back to
            // sleep at `t`, which ends the step (StopRun).
            hw_.advance_to(t);
            core_.set_stop_at(t);
            try {
                core_.preemption_point();
            } catch (const native::StopRun&) {
            }
            core_.set_stop_at(board::NEVER);
        } else {
            core_.run_until(t);
            // An interrupt that fell due at `t` itself is taken on the way back to
            // thread level; a second step of zero length takes it.
            if (hw_.exceptions().preempting()) core_.run_until(t);
        }
        oracle_.sync_rows();
        oracle_.sync_arrivals(hw_.now());
        oracle_.check_overruns(level_before, overruns_before);
    }

    static inline Harness* active_ = nullptr;
    std::vector<Burst> schedule_;
    board::Board hw_;
    native::NativeRunner core_{hw_, host::irq_vectors};
    Oracle oracle_{hw_, motor, nullptr};
};

} // namespace

RunStats run_input(const uint8_t* data, size_t size, Mode) {
    const std::vector<Burst> schedule = decode(data, size, Oracle::window());
    return under_each_reading(
        [&](const board::Readings& readings) { return Harness(schedule, readings).run(); });
}

} // namespace keldra::fuzz
