// GPIOA: output data and output drivers; the motor lines are three of its pins.
#include "board_impl.hpp"

#include "mspm0c110x_regs.h"

namespace keldra::board {

namespace gr = mspm0::gpio;

Level Gpio::level(unsigned pin) const {
    if (pin >= 32 || !((doe_ >> pin) & 1u)) return Level::Z;
    return ((dout_ >> pin) & 1u) ? Level::High : Level::Low;
}

uint32_t GpioModel::read_reg(uint32_t offset, bool) {
    switch (offset) {
    case gr::DOUT31_0:
        return v_.dout_;
    case gr::DOE31_0:
        return v_.doe_;
    // Only driven pins have a defined level here; the others read 0.
    case gr::DIN31_0:
        return v_.dout_ & v_.doe_;
    default:
        return 0; // the set/clear/toggle registers are write-only
    }
}

void GpioModel::write_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
    case gr::DOUT31_0:
        v_.dout_ = value;
        break;
    case gr::DOUTSET31_0:
        v_.dout_ |= value;
        break;
    case gr::DOUTCLR31_0:
        v_.dout_ &= ~value;
        break;
    case gr::DOUTTGL31_0:
        v_.dout_ ^= value;
        break;
    case gr::DOE31_0:
        v_.doe_ = value;
        break;
    case gr::DOESET31_0:
        v_.doe_ |= value;
        break;
    case gr::DOECLR31_0:
        v_.doe_ &= ~value;
        break;
    default:
        break;
    }
}

void GpioModel::reset_regs() {
    v_.dout_ = 0;
    v_.doe_ = 0;
}

void GpioModel::update() {
    v_.powered_ = powered();
    board_.record_motor_lines();
}

} // namespace keldra::board
