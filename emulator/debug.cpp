// Debugger control of the core: a step is a run of one instruction;
// breakpoints (breakpoint_exits.*) and watchpoints (sram_watchpoints.*) stop
// the runs. Emulated time moves only inside resume() and step().
#include "debug.hpp"

#include "core.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace keldra::emulator {
namespace {

constexpr int REGISTER_IDS[DebugTarget::REGISTER_COUNT] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,      UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,      UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_SP,  UC_ARM_REG_PRIMASK,
};
constexpr unsigned PC = 15, PRIMASK = 18;

} // namespace

const char* const DebugTarget::REGISTER_NAMES[REGISTER_COUNT] = {
    "r0",  "r1",  "r2",  "r3", "r4", "r5", "r6",   "r7",  "r8",      "r9",
    "r10", "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "primask",
};

DebugTarget::DebugTarget(Emulator& emu, board::Board& board)
    : core_(*emu.core_), memory_(core_.engine_, board, core_.code_, core_.vectors_, core_.blocks_),
      watches_(core_.engine_, *this), breakpoints_(core_.engine_) {
    core_.attention_.debugger = this;
    core_.charge_per_instruction(); // exact stops; it stays so once the debugger goes
}

// The parts then remove their exits and their hook.
DebugTarget::~DebugTarget() {
    core_.attention_.debugger = nullptr;
    core_.attention_.interrupts = true;
}

uint32_t DebugTarget::read_register(unsigned n) const {
    if (n >= REGISTER_COUNT) return 0;
    const uint32_t v = core_.engine_.reg(REGISTER_IDS[n]);
    return n == PRIMASK ? (v & 1u) : v;
}

void DebugTarget::write_register(unsigned n, uint32_t value) {
    if (n >= REGISTER_COUNT) return;
    if (n == PC) {
        value &= ~1u;
        core_.engine_.set_reg(UC_ARM_REG_PC, value | 1u);
        core_.clock_.expect_next = value;
        core_.clock_.taken_extra = 0;
        pc_written_ = PcWrite{value, core_.clock_.insn_pc};
        return;
    }
    core_.engine_.set_reg(REGISTER_IDS[n], n == PRIMASK ? (value & 1u) : value);
    core_.attention_.interrupts = true;
}

std::string DebugTarget::read_memory(uint32_t addr, uint32_t len) {
    return memory_.read(addr, len);
}

bool DebugTarget::write_memory(uint32_t addr, std::string_view bytes) {
    if (!memory_.write(addr, bytes)) return false;
    core_.attention_.interrupts = true;
    return true;
}

void DebugTarget::insert_breakpoint(uint32_t addr) { breakpoints_.insert(addr); }

void DebugTarget::remove_breakpoint(uint32_t addr) { breakpoints_.remove(addr); }

bool DebugTarget::insert_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    return watches_.insert(addr, len, type);
}

void DebugTarget::remove_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    watches_.remove(addr, len, type);
}

void DebugTarget::sram_access(bool write, uint32_t addr, unsigned size) {
    if (stop_) return;
    const std::optional<SramWatchpoints::Hit> hit = watches_.hit(write, addr, size);
    if (!hit) return;
    stop_ = DebugStop{DebugStop::Watchpoint, hit->addr, hit->type};
    halted_ = true;
    // The access completes; the stop falls before the next instruction.
    core_.attention_.request_stop();
}

void DebugTarget::after_emu_start() {
    claimed_ = false;
    if (stop_ || core_.attention_.fault || core_.attention_.hard_fault_cause) return;
    const uint32_t pc = core_.engine_.reg(UC_ARM_REG_PC);
    if (stepping_) {
        claimed_ = true;
        // An exception return is one step: carry on through the EXC_RETURN fetch.
        if (pc < EXC_RETURN_FETCH) halted_ = true;
        return;
    }
    if (!core_.attention_.stop_requested && breakpoints_.at(pc)) {
        claimed_ = halted_ = true;
        stop_ = DebugStop{DebugStop::Breakpoint};
    }
}

DebugStop DebugTarget::run_slice(Cycle until, Cycle end) {
    breakpoints_.apply();
    stop_.reset();
    halted_ = false;
    core_.attention_.interrupts = true; // the board may have moved on at the last stop
    core_.run_until(std::min(until, end));
    halted_ = true;
    const std::optional<PcWrite> written = pc_written_;
    pc_written_.reset();
    if (core_.attention_.fault) {
        // No instruction ran since the debugger set the pc: the fetch is its
        // doing, not a branch of the firmware's.
        Fault& f = *core_.attention_.fault;
        if (written && core_.clock_.insn_pc == written->insn_pc && f.cause == "unmapped-access" &&
            f.message.rfind("instruction fetch", 0) == 0) {
            char buf[96];
            (void)std::snprintf(
                buf, sizeof buf, // sized for the longest address
                "instruction fetch from unmapped address 0x%08x (pc set by the debugger)",
                written->pc);
            f.message = buf;
            f.pc = written->pc;
        }
        return {DebugStop::Fault};
    }
    if (stop_) return *stop_;
    if (core_.clock_.cycles >= until) return {DebugStop::Finished};
    return {DebugStop::Interrupt}; // the slice ended
}

DebugStop DebugTarget::step(Cycle until) {
    if (core_.attention_.fault) return {DebugStop::Fault};
    breakpoints_.step_off(core_.engine_.reg(UC_ARM_REG_PC));
    stepping_ = true;
    DebugStop s = run_slice(until, until);
    stepping_ = false;
    breakpoints_.stepped_off();
    if (s.kind == DebugStop::Interrupt) s.kind = DebugStop::Step;
    return s;
}

std::optional<DebugStop> DebugTarget::resume(Cycle until, Cycle slice) {
    if (core_.attention_.fault) return DebugStop{DebugStop::Fault};
    if (breakpoints_.at(core_.engine_.reg(UC_ARM_REG_PC))) {
        // Off the breakpoint first, or it would stop at once.
        const DebugStop s = step(until);
        if (s.kind != DebugStop::Step) return s;
    }
    const DebugStop s = run_slice(until, core_.clock_.cycles + slice);
    if (s.kind == DebugStop::Interrupt) return std::nullopt;
    return s;
}

void DebugTarget::reset() {
    board::ExceptionState& exceptions = core_.exceptions_.state();
    while (exceptions.handler_mode())
        exceptions.leave();
    core_.exceptions_.reset();
    core_.sleep_.asleep = core_.events_.wfe = false;
    core_.attention_.sleep_on_exit = core_.attention_.stop_requested = false;
    core_.attention_.hard_fault_cause.reset();
    core_.attention_.fault.reset();
    core_.clock_.taken_extra = 0;
    core_.reset();
    core_.attention_.interrupts = true;
}

Cycle DebugTarget::now() const { return core_.clock_.cycles; }

const std::optional<Fault>& DebugTarget::fault() const { return core_.attention_.fault; }

int DebugTarget::fault_signal() const {
    const bool undefined =
        core_.attention_.fault &&
        core_.attention_.fault->message.find("undefined instruction") != std::string::npos;
    return undefined ? SIGILL : SIGSEGV;
}

} // namespace keldra::emulator
