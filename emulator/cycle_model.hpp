// SPDX-License-Identifier: MIT
// Cortex-M0+ instruction timing, decoded once per halfword of code.
//
// Counts are in CPU cycles with zero-wait flash (24 MHz, no wait states). A
// conditional branch is charged as not taken; the extra cycle of a taken branch
// is added once the next PC shows that it was taken.
#pragma once

#include <cstdint>

namespace keldra::emulator {

// Why an instruction needs the slow path of the per-instruction hook.
enum InsnFlags : uint8_t {
    INSN_NONE = 0,
    INSN_PRIMASK = 1u << 0,    // cpsid/cpsie/msr: deliverability may change
    INSN_SP_WRITE = 1u << 1,   // may lower SP: sample it at the next boundary
    INSN_SELF_LOOP = 1u << 2,  // `b .`: an endless loop when in handler mode
    INSN_EXC_RETURN = 1u << 3, // a fetch at an EXC_RETURN value
    INSN_WFI = 1u << 4,        // the hook may sleep for it (Core::wait_in_hook)
    INSN_SEV = 1u << 5,        // sets the event register (a hint Unicorn runs as a NOP)
};

struct InsnTiming {
    uint8_t cycles = 1;      // not-taken / only cost
    uint8_t taken_extra = 0; // added when the next PC is not the fall-through
    uint8_t size = 2;        // bytes
    uint8_t flags = INSN_NONE;
};

// Timing of the instruction whose first halfword is `hw1` (and second `hw2`
// for a 32-bit encoding).
InsnTiming decode_timing(uint16_t hw1, uint16_t hw2);

// Exception entry: 15 cycles with zero-wait flash (0 wait states at 24 MHz)
// [Arm Cortex-M0+ TRM].
inline constexpr unsigned EXCEPTION_ENTRY_CYCLES = 15;
// Exception return and tail-chain: Arm gives no figure, UNCONFIRMED. Modelled
// as the unstacking of a POP {8 registers, PC}: 3 + 8.
inline constexpr unsigned EXCEPTION_RETURN_CYCLES = 11;
// WFI: UNCONFIRMED; modelled as 2 cycles before sleep begins.
inline constexpr unsigned WFI_CYCLES = 2;
// True when the instruction at `addr` can be charged together with its block,
// with no look at its own boundary: it touches no memory but flash literals,
// raises no exception, and changes neither SP nor interrupt delivery. Its
// successor still needs a boundary check after an instruction that is not.
bool bulk_chargeable(uint16_t hw1, uint16_t hw2, uint32_t addr);

// Where a B or B<cond> at `addr` goes; is_branch is false for any other
// instruction.
struct BranchTarget {
    bool is_branch = false;
    uint32_t target = 0;
};
BranchTarget direct_branch(uint16_t hw1, uint32_t addr);

// Costs the core charges outside instructions, in CPU cycles.
namespace cost {
// The small (iterative) multiplier: the C-series has no single-cycle hardware
// multiplier option, so MULS takes 32 cycles. Not measured on silicon.
inline constexpr unsigned MULS = 32;
} // namespace cost

} // namespace keldra::emulator
