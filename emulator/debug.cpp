// Debugger control of the core: a step is a run of one instruction;
// breakpoints (breakpoint_exits.*) and watchpoints (sram_watchpoints.*) stop
// the runs. Emulated time moves only inside resume() and step().
#include "debug.hpp"

#include "core.hpp"

#include <algorithm>
#include <csignal>

namespace keldra::emulator {

DebugTarget::DebugTarget(Emulator& emu, board::Board& board)
    : core_(emu.core()), parts_(core_.debug_parts()),
      memory_(parts_.engine, board, parts_.code, parts_.vectors, parts_.blocks),
      watches_(parts_.engine, *this), breakpoints_(parts_.engine),
      registers_(parts_.engine, parts_.clock, parts_.attention) {
    core_.attach(this); // exact stops; it stays so once the debugger goes
}

// The parts then remove their exits and their hook.
DebugTarget::~DebugTarget() { core_.detach(); }

uint32_t DebugTarget::read_register(unsigned n) const { return registers_.read(n); }

void DebugTarget::write_register(unsigned n, uint32_t value) { registers_.write(n, value); }

std::string DebugTarget::read_memory(uint32_t addr, uint32_t len) {
    return memory_.read(addr, len);
}

bool DebugTarget::write_memory(uint32_t addr, std::string_view bytes) {
    if (!memory_.write(addr, bytes)) return false;
    parts_.attention.look_at_interrupts();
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
    parts_.attention.request_stop();
}

void DebugTarget::after_emu_start() {
    claimed_ = false;
    if (stop_ || parts_.attention.fault() || parts_.attention.trap_raised()) return;
    const uint32_t pc = parts_.engine.reg(UC_ARM_REG_PC);
    if (stepping_) {
        claimed_ = true;
        // An exception return is one step: carry on through the EXC_RETURN fetch.
        if (pc < EXC_RETURN_FETCH) halted_ = true;
        return;
    }
    if (!parts_.attention.stop_requested() && breakpoints_.at(pc)) {
        claimed_ = halted_ = true;
        stop_ = DebugStop{DebugStop::Breakpoint};
    }
}

DebugStop DebugTarget::run_slice(Cycle until, Cycle end) {
    breakpoints_.apply();
    stop_.reset();
    halted_ = false;
    parts_.attention.look_at_interrupts(); // the board may have moved on at the last stop
    core_.run_until(std::min(until, end));
    halted_ = true;
    registers_.after_run();
    if (core_.fault()) return {DebugStop::Fault};
    if (stop_) return *stop_;
    if (core_.now() >= until) return {DebugStop::Finished};
    return {DebugStop::Interrupt}; // the slice ended
}

DebugStop DebugTarget::step(Cycle until) {
    if (core_.fault()) return {DebugStop::Fault};
    breakpoints_.step_off(parts_.engine.reg(UC_ARM_REG_PC));
    stepping_ = true;
    DebugStop s = run_slice(until, until);
    stepping_ = false;
    breakpoints_.stepped_off();
    if (s.kind == DebugStop::Interrupt) s.kind = DebugStop::Step;
    return s;
}

std::optional<DebugStop> DebugTarget::resume(Cycle until, Cycle slice) {
    if (core_.fault()) return DebugStop{DebugStop::Fault};
    if (breakpoints_.at(parts_.engine.reg(UC_ARM_REG_PC))) {
        // Off the breakpoint first, or it would stop at once.
        const DebugStop s = step(until);
        if (s.kind != DebugStop::Step) return s;
    }
    const DebugStop s = run_slice(until, core_.now() + slice);
    if (s.kind == DebugStop::Interrupt) return std::nullopt;
    return s;
}

void DebugTarget::reset() {
    parts_.board.reset_system();
    core_.reset(true);
}

Cycle DebugTarget::now() const { return core_.now(); }

const std::optional<Fault>& DebugTarget::fault() const { return core_.fault(); }

int DebugTarget::fault_signal() const {
    const std::optional<Fault>& f = core_.fault();
    return f && f->trap == Trap::UndefinedInstruction ? SIGILL : SIGSEGV;
}

} // namespace keldra::emulator
