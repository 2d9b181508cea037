// SPDX-License-Identifier: MIT
// Where a single step can end: the instruction's successors, decoded from the
// Thumb instruction at the PC with the registers and stack as they are. The
// debugger puts an exit at each (and at every handler's entry) for a step, as
// Unicorn 2.0.1's instruction count does not hold in blocks it translated
// before the count was first asked for, nor once a hook has moved the PC.
#pragma once

#include <cstdint>
#include <vector>

namespace keldra::emulator {

class Engine;

// The addresses the instruction at `pc` can pass control to: the next
// instruction, a branch's target, a register's or the stack's value; for an
// exception return, the return address in the frame, unless it returns to
// Thread mode with `sleep_on_exit` (the core stops there asleep by itself,
// which an exit before it would forestall). Empty when one of them is `pc`
// itself (no exit can stop a branch to itself).
std::vector<uint32_t> step_successors(const Engine& engine, uint32_t pc, bool sleep_on_exit);

} // namespace keldra::emulator
