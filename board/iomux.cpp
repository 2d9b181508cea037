// IOMUX: the pin-mux words; always powered.
#include "board_impl.hpp"

#include "mspm0c110x_regs.h"

namespace keldra::board {

namespace io = mspm0::iomux;

uint32_t BoardImpl::iomux_read(uint32_t offset) const {
    for (unsigned i = 0; i < io::PINCM_COUNT; ++i) {
        if (offset == io::pincm_offset(i)) return pincm[i];
    }
    return 0;
}

void BoardImpl::iomux_write(uint32_t offset, uint32_t value) {
    for (unsigned i = 0; i < io::PINCM_COUNT; ++i) {
        if (offset == io::pincm_offset(i)) pincm[i] = value;
    }
    uart.pins_changed();
}

} // namespace keldra::board
