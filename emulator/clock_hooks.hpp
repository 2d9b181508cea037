// SPDX-License-Identifier: MIT
// The hooks that drive the clock: a code hook on every instruction outside
// the tight loops and a block hook where a block can run into one, or, when
// charging per instruction, a code hook on every instruction.
#pragma once

#include "code_map.hpp"
#include "engine.hpp"

#include <vector>

namespace keldra::emulator {

class ClockHooks {
  public:
    // The callbacks, with `user` as their last argument.
    ClockHooks(Engine& engine, void* on_code, void* on_block, void* user)
        : engine_(engine), on_code_(on_code), on_block_(on_block), user_(user) {}

    // Per block where `code` found loops, else per instruction.
    void add(const CodeMap& code, bool per_instruction);
    // From now on a code hook on every instruction; `code` forgets its loops.
    // Only between runs of the engine.
    void every_instruction(CodeMap& code);

  private:
    Engine& engine_;
    void* const on_code_;
    void* const on_block_;
    void* const user_;
    std::vector<uc_hook> hooks_;
};

} // namespace keldra::emulator
