// SPDX-License-Identifier: MIT
// The ARMv6-M exception stack frame: the eight words entry stacks below the
// SP on an 8-byte boundary (a padding word above it when the SP was not, flagged
// in the stacked xPSR), and what a return reads back from them. Inline: every
// exception entry and return goes through it.
#pragma once

#include "engine.hpp"

#include <algorithm>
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
inline void build(const uint32_t stacked[6], uint32_t xpsr, uint32_t sp, uint32_t return_addr,
                  unsigned current, uint32_t words[WORDS]) {
    std::copy(stacked, stacked + RETURN_ADDRESS, words);
    words[RETURN_ADDRESS] = return_addr & ~1u;
    words[XPSR] = (xpsr & XPSR_FLAGS) | XPSR_T | padding(sp) | current;
}
// Entry's frame from the engine's registers, written to SRAM: its address,
// where nothing was written when that is not in SRAM.
inline uint32_t stack(Engine& engine, uint32_t return_addr, unsigned current) {
    // One batch: SP, xPSR and the stacked registers.
    const int ids[] = {UC_ARM_REG_SP, UC_ARM_REG_XPSR, STACKED[0], STACKED[1],
                       STACKED[2],    STACKED[3],      STACKED[4], STACKED[5]};
    uint32_t regs[8];
    engine.read_regs(ids, regs, 8);
    const uint32_t sp = regs[0];
    const uint32_t frame = address(sp);
    if (!in_sram(frame)) return frame;
    uint32_t words[WORDS];
    build(regs + 2, regs[1], sp, return_addr, current, words);
    engine.write_sram(frame, words, sizeof words);
    return frame;
}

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
inline Unstacked unstack(uint32_t sp, unsigned resumed, Unstacking& u) {
    const uint32_t* words = u.frame;
    const uint32_t psr = words[XPSR];
    if ((psr & XPSR_EXCEPTION) != resumed || !(psr & XPSR_T)) return Unstacked::WrongXpsr;
    u.frame_addr = sp;
    for (int i = 0; i < RETURN_ADDRESS; ++i)
        u.regs.add(STACKED[i], words[i]);
    u.regs.add(UC_ARM_REG_XPSR, (psr & XPSR_FLAGS) | XPSR_T | resumed);
    u.regs.add(UC_ARM_REG_SP, sp + BYTES + ((psr & XPSR_ALIGNED) ? 4u : 0u));
    u.regs.add(UC_ARM_REG_PC, words[RETURN_ADDRESS] | 1u);
    return Unstacked::Ok;
}
// The same with the frame read at the engine's SP (u.frame_addr).
inline Unstacked unstack(const Engine& engine, unsigned resumed, Unstacking& u) {
    const uint32_t sp = engine.reg(UC_ARM_REG_SP);
    u.frame_addr = sp;
    if (!in_sram(sp) || !engine.read_sram(sp, u.frame, sizeof u.frame))
        return Unstacked::OutsideSram;
    return unstack(sp, resumed, u);
}

// Entry straight after a return to Thread mode whose registers were never
// written (sleep-on-exit, woken at once): no Thread instruction ran, so entry
// would stack the frame just read at the same place, and only the registers
// entry leaves different from the frame's need writing. False when the frame
// would come out different; else `w` holds those writes.
inline bool restacks_in_place(const Unstacking& u, uint32_t return_addr, RegWrites& w) {
    const uint32_t* regs = u.regs.values;
    const uint32_t sp = regs[Unstacking::SP];
    if (address(sp) != u.frame_addr || u.frame[RETURN_ADDRESS] != return_addr ||
        u.frame[XPSR] != (regs[Unstacking::PSR] | padding(sp)))
        return false;
    for (int i = Unstacking::R0; i <= Unstacking::R12; ++i)
        w.add(u.regs.ids[i], regs[i]);
    w.add(UC_ARM_REG_LR, EXC_RETURN_THREAD_MSP);
    w.add(UC_ARM_REG_XPSR, regs[Unstacking::PSR]);
    return true;
}

} // namespace keldra::emulator::exception_frame
