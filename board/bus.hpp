// What the bus saw: an access, and an access the board refused as a fault of
// the run (registers.hpp).
#pragma once

#include "time.hpp"

#include <stdexcept>
#include <string>

namespace keldra::board {

struct BusAccess {
    Cycle cycle;
    uint32_t addr;
    bool write;
    unsigned size;
    uint32_t value; // written value, or 0 for reads
};

// An access the board model does not carry out as the chip would, or does not
// model at all: a fault of the run (see registers.hpp).
struct Unmodelled {
    BusAccess access{};
    std::string reg; // "UART0.STAT", "UART0+0x1ff0", or the address outside every block
    std::string why; // e.g. "sets read-only bits 0x00000044"
    // One line: "write of 0x00000044 to UART0.STAT (0x40109108): sets read-only bits ...".
    std::string describe() const;
};

struct UnmodelledAccess : std::runtime_error {
    explicit UnmodelledAccess(const Unmodelled& u) : std::runtime_error(u.describe()) {}
};

} // namespace keldra::board
