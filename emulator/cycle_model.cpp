// SPDX-License-Identifier: MIT
#include "cycle_model.hpp"

#include "mspm0c110x_regs.h"

#include <bit>

namespace keldra::emulator {
namespace {

constexpr uint8_t PC_REG = 15, SP_REG = 13;

InsnTiming one(uint8_t cycles, uint8_t flags = INSN_NONE) { return {cycles, 0, 2, flags}; }

uint8_t low_regs(uint16_t hw) { return static_cast<uint8_t>(std::popcount(hw & 0xFFu)); }

// ADD/CMP/MOV with high registers, BX and BLX (0x4400-0x47FF).
InsnTiming special_data(uint16_t hw) {
    const unsigned op = (hw >> 8) & 3u;
    if (op == 3) return one(2); // BX / BLX
    const unsigned rd = ((hw >> 4) & 8u) | (hw & 7u);
    if (op == 1) return one(1); // CMP
    if (rd == PC_REG) return one(2);
    return one(1, rd == SP_REG ? INSN_SP_WRITE : INSN_NONE);
}

// 0xB000-0xBFFF: SP adjust, extend, push/pop, CPS, reverse, hints.
InsnTiming miscellaneous(uint16_t hw) {
    if ((hw & 0xFF80u) == 0xB080u) return one(1, INSN_SP_WRITE); // SUB SP, #imm
    if ((hw & 0xFE00u) == 0xB400u) {                             // PUSH {..., LR}
        return one(static_cast<uint8_t>(1 + low_regs(hw) + ((hw >> 8) & 1u)), INSN_SP_WRITE);
    }
    if ((hw & 0xFE00u) == 0xBC00u) { // POP; with PC it is also a branch
        const bool pc = (hw >> 8) & 1u;
        return one(static_cast<uint8_t>((pc ? 3 : 1) + low_regs(hw)));
    }
    if ((hw & 0xFFEFu) == 0xB662u) return one(1, INSN_PRIMASK); // CPSIE/CPSID i
    if (hw == 0xBF30u) return one(WFI_CYCLES, INSN_WFI);
    if (hw == 0xBF40u) return one(1, INSN_SEV);
    return one(1);
}

InsnTiming wide(uint16_t hw1, uint16_t hw2) {
    InsnTiming t{3, 0, 4, INSN_NONE};
    if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0xD000u) == 0xD000u) return t; // BL
    if ((hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xFF00u) == 0x8800u) {         // MSR
        const unsigned sysm = hw2 & 0xFFu;
        t.flags = sysm == 0x10 ? INSN_PRIMASK : (sysm == 0x08 ? INSN_SP_WRITE : INSN_NONE);
        return t;
    }
    // MRS, DMB, DSB, ISB are 3 cycles; anything else is undefined on ARMv6-M
    // and faults before its cost matters.
    return t;
}

} // namespace

InsnTiming decode_timing(uint16_t hw1, uint16_t hw2) {
    if (hw1 >= 0xE800u) return wide(hw1, hw2);
    switch (hw1 >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
    case 0xA: // shifts, add/sub, immediates, ADR, ADD Rd, SP
        return one(1);
    case 0x4:
        if (hw1 < 0x4400u) return one((hw1 & 0xFFC0u) == 0x4340u ? cost::MULS : 1);
        if (hw1 < 0x4800u) return special_data(hw1);
        return one(2); // LDR literal
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9: // loads and stores
        return one(2);
    case 0xB:
        return miscellaneous(hw1);
    case 0xC: // LDM / STM
        return one(static_cast<uint8_t>(1 + low_regs(hw1)));
    case 0xD:
        if ((hw1 & 0x0F00u) >= 0x0E00u) return one(1); // UDF, SVC
        return {1, 1, 2, INSN_NONE};                   // B<cond>
    default:                                           // 0xE000-0xE7FF: B
        return one(2, hw1 == 0xE7FEu ? INSN_SELF_LOOP : INSN_NONE);
    }
}

bool bulk_chargeable(uint16_t hw1, uint16_t hw2, uint32_t addr) {
    if (decode_timing(hw1, hw2).flags != INSN_NONE) return false;
    if (hw1 >= 0xE800u) return (hw1 & 0xF800u) == 0xF000u && (hw2 & 0xD000u) == 0xD000u; // BL
    switch (hw1 >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
    case 0xA: // shifts, add/sub, immediates, data processing, ADR, ADD Rd, SP
        return true;
    case 0x4:
        if (hw1 < 0x4800u) return true; // data processing, hi-register ops, BX, BLX
        {                               // LDR literal: only from flash
            const uint32_t literal = ((addr + 4) & ~3u) + (hw1 & 0xFFu) * 4u;
            return literal <= mspm0::FLASH_BASE + mspm0::FLASH_SIZE - 4;
        }
    case 0xB:
        return (hw1 & 0xFF80u) == 0xB000u    // ADD SP, #imm
               || (hw1 & 0xFF00u) == 0xB200u // extend
               || (hw1 & 0xFFC0u) == 0xBA00u || (hw1 & 0xFFC0u) == 0xBA40u ||
               (hw1 & 0xFFC0u) == 0xBAC0u // REV, REV16, REVSH
               || hw1 == 0xBF00u;         // NOP
    case 0xD:
        return (hw1 & 0x0F00u) < 0x0E00u; // B<cond>, not UDF or SVC
    case 0xE:
        return true; // B (the endless `b .` is flagged above)
    default:         // loads and stores, LDM/STM
        return false;
    }
}

BranchTarget direct_branch(uint16_t hw1, uint32_t addr) {
    if ((hw1 & 0xF000u) == 0xD000u && (hw1 & 0x0F00u) < 0x0E00u) {
        const auto offset = static_cast<int32_t>(static_cast<int8_t>(hw1 & 0xFFu)) * 2;
        return {true, addr + 4 + static_cast<uint32_t>(offset)};
    }
    if ((hw1 & 0xF800u) == 0xE000u) {
        const int32_t imm11 = hw1 & 0x7FF;
        const int32_t offset = (imm11 >= 0x400 ? imm11 - 0x800 : imm11) * 2;
        return {true, addr + 4 + static_cast<uint32_t>(offset)};
    }
    return {};
}

} // namespace keldra::emulator
