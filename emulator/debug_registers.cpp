// SPDX-License-Identifier: MIT
// The registers in the debugger's order, and the pc the debugger set.
#include "debug_registers.hpp"

#include "attention.hpp"
#include "clock.hpp"
#include "debug.hpp"
#include "engine.hpp"

#include <cstdio>

namespace keldra::emulator {
namespace {

constexpr int REGISTER_IDS[DebugRegisters::COUNT] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_SP,  UC_ARM_REG_PRIMASK,
};
constexpr unsigned PC = 15, PRIMASK = 18;

} // namespace

// The names of the registers above, in their order.
const char* const DebugTarget::REGISTER_NAMES[REGISTER_COUNT] = {
    "r0",  "r1",  "r2",  "r3", "r4", "r5", "r6",   "r7",  "r8",      "r9",
    "r10", "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "primask",
};

uint32_t DebugRegisters::read(unsigned n) const {
    if (n >= COUNT) return 0;
    const uint32_t v = engine_.reg(REGISTER_IDS[n]);
    return n == PRIMASK ? (v & 1u) : v;
}

void DebugRegisters::write(unsigned n, uint32_t value) {
    if (n >= COUNT) return;
    if (n == PC) {
        value &= ~1u;
        engine_.set_reg(UC_ARM_REG_PC, value | 1u);
        clock_.jump(value);
        pc_written_ = PcWrite{value, clock_.insn_pc()};
        return;
    }
    engine_.set_reg(REGISTER_IDS[n], n == PRIMASK ? (value & 1u) : value);
    attention_.look_at_interrupts();
}

void DebugRegisters::after_run() {
    const std::optional<PcWrite> written = pc_written_;
    pc_written_.reset();
    const std::optional<Fault>& fault = attention_.fault();
    if (!fault || !written) return;
    // No instruction ran since the debugger set the pc: the fetch is its
    // doing, not a branch of the firmware's.
    const Fault& f = *fault;
    if (clock_.insn_pc() == written->insn_pc && f.kind == FaultKind::UnmappedAccess &&
        f.message.rfind("instruction fetch", 0) == 0) {
        char buf[96];
        (void)std::snprintf(
            buf, sizeof buf, // sized for the longest address
            "instruction fetch from unmapped address 0x%08x (pc set by the debugger)", written->pc);
        attention_.restate_fault(written->pc, buf);
    }
}

} // namespace keldra::emulator
