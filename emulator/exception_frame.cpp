// The ARMv6-M exception stack frame, built at entry and checked at return.
#include "exception_frame.hpp"

#include <algorithm>

namespace keldra::emulator::exception_frame {

void build(const uint32_t stacked[6], uint32_t xpsr, uint32_t sp, uint32_t return_addr,
           unsigned current, uint32_t words[WORDS]) {
    std::copy(stacked, stacked + RETURN_ADDRESS, words);
    words[RETURN_ADDRESS] = return_addr & ~1u;
    words[XPSR] = (xpsr & XPSR_FLAGS) | XPSR_T | padding(sp) | current;
}

uint32_t stack(Engine& engine, uint32_t return_addr, unsigned current) {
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

Unstacked unstack(uint32_t sp, unsigned resumed, Unstacking& u) {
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

Unstacked unstack(const Engine& engine, unsigned resumed, Unstacking& u) {
    const uint32_t sp = engine.reg(UC_ARM_REG_SP);
    u.frame_addr = sp;
    if (!in_sram(sp) || !engine.read_sram(sp, u.frame, sizeof u.frame))
        return Unstacked::OutsideSram;
    return unstack(sp, resumed, u);
}

bool restacks_in_place(const Unstacking& u, uint32_t return_addr, RegWrites& w) {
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
