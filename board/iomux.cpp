// SPDX-License-Identifier: MIT
// IOMUX: the pin-mux words; always powered.
#include "board_impl.hpp"

namespace keldra::board {

namespace io = reg::iomux;

// The bus hands over only offsets of a PINCM word.
uint32_t IomuxModel::read(uint32_t offset) const { return pincm_[(offset - io::PINCM1) / 4]; }

void IomuxModel::write(uint32_t offset, uint32_t value) {
    const unsigned i = (offset - io::PINCM1) / 4;
    pincm_[i] = value;
    pin_function({i, value});
}

} // namespace keldra::board
