// SPDX-License-Identifier: MIT
// ARMv6-M's PC writers: B<c>, B, BL, BX, BLX, MOV PC, ADD PC, POP {..., PC}.
#include "debug_step.hpp"

#include "engine.hpp"

#include <bit>
#include <optional>
#include <stdexcept>

namespace keldra::emulator {
namespace {

constexpr unsigned FRAME_RETURN_ADDRESS = 6; // words into the exception frame

int32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

uint32_t reg_value(const Engine& engine, unsigned n, uint32_t pc) {
    if (n == 15) return pc + 4;
    return engine.reg(n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + int(n));
}

uint32_t stack_word(const Engine& engine, uint32_t addr) {
    try {
        return engine.read_word(addr);
    } catch (const std::out_of_range&) {
        return 0; // the fetch faults: the HardFault's entry has its exit
    }
}

} // namespace

std::vector<uint32_t> step_successors(const Engine& engine, uint32_t pc, bool sleep_on_exit) {
    const uint16_t op = engine.read_half(pc);
    const bool wide = (op >> 11) == 0x1d || (op >> 11) == 0x1e || (op >> 11) == 0x1f;
    std::vector<uint32_t> next{pc + (wide ? 4u : 2u)};
    std::optional<uint32_t> target;
    uint32_t sp_after = engine.reg(UC_ARM_REG_SP);
    if ((op >> 12) == 0xd && ((op >> 8) & 0xf) < 0xe) { // B<c>
        target = pc + 4 + uint32_t(sign_extend(op & 0xff, 8) * 2);
    } else if ((op >> 11) == 0x1c) { // B
        target = pc + 4 + uint32_t(sign_extend(op & 0x7ff, 11) * 2);
    } else if ((op >> 11) == 0x1e) { // BL (with its second half)
        const uint16_t lo = engine.read_half(pc + 2);
        if ((lo & 0xd000) == 0xd000) {
            const uint32_t s = (op >> 10) & 1, j1 = (lo >> 13) & 1, j2 = (lo >> 11) & 1;
            const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
            const uint32_t imm =
                s << 24 | i1 << 23 | i2 << 22 | (op & 0x3ffu) << 12 | (lo & 0x7ffu) << 1;
            target = pc + 4 + uint32_t(sign_extend(imm, 25));
        }
    } else if ((op & 0xff00) == 0x4700) { // BX, BLX
        target = reg_value(engine, (op >> 3) & 0xf, pc);
    } else if ((op & 0xfc00) == 0x4400 && (op & 0x87) == 0x87) { // ADD PC, MOV PC
        const uint32_t m = reg_value(engine, (op >> 3) & 0xf, pc);
        target = (op & 0x0300) == 0x0000 ? pc + 4 + m : m;
    } else if ((op & 0xff00) == 0xbd00) { // POP {..., PC}
        const unsigned n = unsigned(std::popcount(unsigned(op & 0xff)));
        target = stack_word(engine, sp_after + 4 * n);
        sp_after += 4 * (n + 1);
    }
    if (target && (*target | 1u) >= EXC_RETURN_FETCH) { // an exception return
        const bool to_thread = (*target & 0xf) == 0x9 || (*target & 0xf) == 0xd;
        target.reset();
        if (!(to_thread && sleep_on_exit))
            target = stack_word(engine, sp_after + 4 * FRAME_RETURN_ADDRESS);
    }
    if (target) next.push_back(*target & ~1u);
    for (const uint32_t n : next)
        if (n == pc) return {};
    return next;
}

} // namespace keldra::emulator
