// SPDX-License-Identifier: MIT
// The board's bus: the firmware's accesses to the five peripherals and the SCS
// (NVIC, SCB), what it saw, and the accesses it refused as a fault of the run
// (registers.hpp).
#pragma once

#include "time.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace reg {
struct BlockFacts;
struct Register;
} // namespace reg
class BoardImpl;

class Bus {
  public:
    // Size 1, 2 or 4. An access the model does not implement (outside every
    // block, misaligned, an offset no register holds, a register not modelled,
    // a write setting read-only or reserved bits or lacking its key) is
    // recorded and handed to on_unmodelled; without a handler it throws
    // UnmodelledAccess, so that no test runs past one. Run on, it reads as 0
    // and the write is dropped (the offending bits only, where the register
    // exists).
    uint32_t read(uint32_t addr, unsigned size = 4);
    void write(uint32_t addr, uint32_t value, unsigned size = 4);
    bool claims(uint32_t addr) const;
    const std::vector<BusAccess>& unclaimed() const; // the accesses outside every block
    const std::vector<Unmodelled>& unmodelled() const;
    std::function<void(const Unmodelled&)> on_unmodelled;
    // Called before every access is carried out (tests inject events here).
    std::function<void(const BusAccess&)> on_access;
    // A debugger's accesses are not the firmware's: while one of these exists, a
    // refused access throws UnmodelledAccess and is neither recorded nor reported.
    class DebugAccess {
      public:
        explicit DebugAccess(Bus& bus) : bus_(bus) { ++bus_.debug_accesses_; }
        ~DebugAccess() { --bus_.debug_accesses_; }
        DebugAccess(const DebugAccess&) = delete;
        DebugAccess& operator=(const DebugAccess&) = delete;

      private:
        Bus& bus_;
    };

    explicit Bus(BoardImpl& board) : b_(board) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

  private:
    void refuse(const BusAccess& a, std::string reg, std::string why);
    void refuse_unclaimed(const BusAccess& a);
    const reg::Register* checked(const BusAccess& a, const reg::BlockFacts*& block);
    BoardImpl& b_;
    unsigned debug_accesses_ = 0;
    // Where the word at an address was found last (a pure function of the
    // address and the register tables, so no state of the board): the bus
    // looks through every table otherwise. Direct-mapped by word address.
    struct Found {
        uint32_t word = ~0u;
        const reg::BlockFacts* block = nullptr;
        const reg::Register* reg = nullptr;
    };
    std::array<Found, 64> found_{};
};

} // namespace keldra::board
