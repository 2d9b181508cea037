// SPDX-License-Identifier: MIT
// GPIOA: output data and output drivers; the motor lines are three of its pins.
#include "board_impl.hpp"

namespace keldra::board {

namespace gr = reg::gpio;

Level Gpio::level(unsigned pin) const {
    if (pin >= 32 || !((doe_ >> pin) & 1u)) return Level::Z;
    return ((dout_ >> pin) & 1u) ? Level::High : Level::Low;
}

uint32_t GpioModel::read_reg(uint32_t offset, bool) {
    switch (offset) {
    case gr::DOUT31_0:
        return dout_;
    case gr::DOE31_0:
        return doe_;
    // Only driven pins have a defined level here; the others read 0.
    case gr::DIN31_0:
        return dout_ & doe_;
    default:
        return 0; // the set/clear/toggle registers are write-only
    }
}

void GpioModel::write_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
    case gr::DOUT31_0:
        dout_ = value;
        break;
    case gr::DOUTSET31_0:
        dout_ |= value;
        break;
    case gr::DOUTCLR31_0:
        dout_ &= ~value;
        break;
    case gr::DOUTTGL31_0:
        dout_ ^= value;
        break;
    case gr::DOE31_0:
        doe_ = value;
        break;
    case gr::DOESET31_0:
        doe_ |= value;
        break;
    case gr::DOECLR31_0:
        doe_ &= ~value;
        break;
    default:
        break;
    }
}

void GpioModel::reset_regs() {
    dout_ = 0;
    doe_ = 0;
}

void GpioModel::update() { pins({dout_, doe_, powered()}); }

} // namespace keldra::board
