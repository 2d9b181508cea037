// The ARMv6-M exception stack frame: the eight words entry stacks below the
// SP on an 8-byte boundary (a padding word above it when the SP was not, flagged
// in the stacked xPSR), and what a return reads back from them.
#pragma once

#include "engine.hpp"

#include <cstdint>
#include <iterator>

namespace keldra::emulator::exception_frame {

inline constexpr uint32_t BYTES = 0x20;
inline constexpr int WORDS = BYTES / 4;
inline constexpr uint32_t XPSR_T = 1u << 24;
inline constexpr uint32_t XPSR_FLAGS = 0xF0000000u; // N Z C V
inline constexpr uint32_t XPSR_ALIGNED = 1u << 9;   // the frame got a padding word
inline constexpr uint32_t XPSR_EXCEPTION = 0x3Fu;

// The frame's words: the stacked registers in this order, then the return
// address and xPSR.
inline constexpr int STACKED[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                   UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
inline constexpr int RETURN_ADDRESS = 6;
inline constexpr int XPSR = 7;
static_assert(XPSR + 1 == WORDS && RETURN_ADDRESS == int(std::size(STACKED)));

// Where entry puts the frame for `sp`.
constexpr uint32_t address(uint32_t sp) { return (sp - BYTES) & ~4u; }
// The stacked xPSR's note of a padding word above the frame for `sp`.
constexpr uint32_t padding(uint32_t sp) { return (sp & 4u) ? XPSR_ALIGNED : 0; }
constexpr bool in_sram(uint32_t frame) {
    return frame >= mspm0::SRAM_BASE && frame <= mspm0::SRAM_BASE + mspm0::SRAM_SIZE - BYTES;
}

// The words entry stacks from the registers in STACKED order, the xPSR and
// SP it finds, the address to return to and the exception it pre-empts.
void build(const uint32_t stacked[6], uint32_t xpsr, uint32_t sp, uint32_t return_addr,
           unsigned current, uint32_t words[WORDS]);
// Entry's frame from the engine's registers, written to SRAM: its address,
// where nothing was written when that is not in SRAM.
uint32_t stack(Engine& engine, uint32_t return_addr, unsigned current);

// An exception return's frame as read from SRAM, and the registers it restores.
struct Unstacking {
    uint32_t frame_addr = 0;
    uint32_t frame[WORDS] = {};
    RegWrites regs;                                    // r0-r3, r12, lr, xPSR, SP, PC
    enum Reg { R0, R1, R2, R3, R12, LR, PSR, SP, PC }; // where each stands in `regs`
};

enum class Unstacked { Ok, OutsideSram, WrongXpsr };
// Checks the frame read at `sp` (in u.frame) for a return to `resumed` and
// fills in what it restores; WrongXpsr, with `u` unfilled, when its xPSR does
// not name that exception or has T clear.
Unstacked unstack(uint32_t sp, unsigned resumed, Unstacking& u);
// The same with the frame read at the engine's SP (u.frame_addr).
Unstacked unstack(const Engine& engine, unsigned resumed, Unstacking& u);

// Entry straight after a return to Thread mode whose registers were never
// written (sleep-on-exit, woken at once): no Thread instruction ran, so entry
// would stack the frame just read at the same place, and only the registers
// entry leaves different from the frame's need writing. False when the frame
// would come out different; else `w` holds those writes.
bool restacks_in_place(const Unstacking& u, uint32_t return_addr, RegWrites& w);

} // namespace keldra::emulator::exception_frame
