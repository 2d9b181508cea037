// SPDX-License-Identifier: MIT
// The debugger's access to memory: flash, SRAM and the peripherals (through
// the board model, read side effects included), and what reprogramming
// flash redoes. Not part of the library's interface.
#pragma once

#include "board.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace keldra::emulator {

class BlockCharging;
class CodeMap;
class Engine;
class VectorTable;

class DebugMemory {
  public:
    DebugMemory(Engine& engine, board::Board& board, CodeMap& code, VectorTable& vectors,
                BlockCharging& blocks)
        : engine_(engine), board_(board), code_(code), vectors_(vectors), blocks_(blocks) {}

    // Reads stop at the first byte nothing holds; the result is then shorter
    // than `len`. A write is all or nothing.
    std::string read(uint32_t addr, uint32_t len);
    bool write(uint32_t addr, std::string_view bytes);

  private:
    bool all_held(uint32_t addr, size_t len) const;
    void reprogrammed(uint32_t addr, uint32_t len);

    Engine& engine_;
    board::Board& board_;
    CodeMap& code_;
    VectorTable& vectors_;
    BlockCharging& blocks_; // told the cycle length a board write may change
};

} // namespace keldra::emulator
