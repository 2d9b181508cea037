// SPDX-License-Identifier: MIT
// Debugger control of the core: a step is a run of one instruction;
// breakpoints (breakpoint_exits.*) and watchpoints (sram_watchpoints.*) stop
// the runs. Emulated time moves only inside resume() and step().
#include "debug.hpp"

#include "core.hpp"
#include "debug_step.hpp"

#include <algorithm>
#include <csignal>

namespace keldra::emulator {

DebugTarget::DebugTarget(Emulator& emu, board::Board& board)
    : emu_(emu), board_(board), core_(emu.core()), parts_(core_.debug_parts()),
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

bool DebugTarget::at_breakpoint() const {
    return breakpoints_.at(parts_.engine.reg(UC_ARM_REG_PC));
}

void DebugTarget::remove_breakpoint(uint32_t addr) { breakpoints_.remove(addr); }

bool DebugTarget::insert_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    return watches_.insert(addr, len, type);
}

void DebugTarget::remove_watchpoint(uint32_t addr, uint32_t len, unsigned type) {
    watches_.remove(addr, len, type);
}

void DebugTarget::sram_access(bool write, uint32_t addr, unsigned size) {
    if (stop_ || points_off_) return;
    const std::optional<SramWatchpoints::Hit> hit = watches_.hit(write, addr, size);
    if (!hit) return;
    stop_ = DebugStop{DebugStop::Watchpoint, hit->addr, hit->type};
    halted_ = true;
    // The access completes, but the engine ends the run inside the
    // instruction, which runs again on resuming (a second store of the same
    // value, a load the registers had not taken yet): its cycles are given
    // back once the run has ended (after_emu_start).
    watch_pc_ = parts_.clock.insn_pc();
    parts_.attention.request_stop();
}

void DebugTarget::after_emu_start() {
    claimed_ = false;
    if (watch_pc_ && parts_.engine.reg(UC_ARM_REG_PC) == *watch_pc_) {
        // Its boundary's taken-branch cycle is counted; the boundary comes again.
        parts_.clock.undo_instruction(*watch_pc_);
    }
    watch_pc_.reset();
    if (stop_ || parts_.attention.fault() || parts_.attention.trap_raised()) return;
    const uint32_t pc = parts_.engine.reg(UC_ARM_REG_PC);
    if (stepping_) {
        claimed_ = true;
        // An exception return is one step: carry on through the EXC_RETURN fetch.
        if (pc < EXC_RETURN_FETCH) halted_ = true;
        return;
    }
    if (!parts_.attention.stop_requested() && !points_off_ && breakpoints_.at(pc)) {
        claimed_ = halted_ = true;
        stop_ = DebugStop{DebugStop::Breakpoint};
    }
}

DebugStop DebugTarget::run_slice(Cycle until, Cycle end) {
    breakpoints_.apply(points_off_ == 0);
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
    // An exit wherever the step can end: the instruction's successors and
    // every handler's entry (an interrupt taken, a fault, a tail-chain).
    const uint32_t pc = parts_.engine.reg(UC_ARM_REG_PC);
    std::vector<uint32_t> ends = step_successors(parts_.engine, pc, board_.scb().sleep_on_exit());
    // Unicorn's instruction count only for a branch to itself, which no exit
    // can end: a run without the count after one with it flushes every
    // translation (seconds with the translator's whole buffer).
    counted_ = ends.empty();
    for (unsigned e = mspm0::exc::NMI; e < mspm0::VECTOR_COUNT; ++e)
        if (const uint32_t vector = parts_.vectors[e]) ends.push_back(vector & ~1u);
    breakpoints_.step_off(pc, std::move(ends));
    stepping_ = true;
    DebugStop s = run_slice(until, until);
    stepping_ = false;
    breakpoints_.stepped_off();
    if (s.kind == DebugStop::Interrupt) s.kind = DebugStop::Step;
    return s;
}

std::optional<DebugStop> DebugTarget::resume(Cycle until, Cycle slice) {
    if (core_.fault()) return DebugStop{DebugStop::Fault};
    if (!points_off_ && at_breakpoint()) {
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

namespace {

struct Kept {
    std::shared_ptr<const MachineState> machine;
    size_t bytes = 0;
};

} // namespace

MachineSnapshots DebugTarget::machine() {
    const auto save = [this] {
        auto k = std::make_shared<Kept>();
        k->machine = emu_.snapshot();
        // What it holds beyond a fixed part: SRAM, the CPU context, the
        // trace's rows and the line's bytes.
        size_t line = 0;
        for (const board::SenderBurst& b : board_.sender().state().bursts_)
            line += sizeof b + b.bytes.size();
        k->bytes = sizeof(Kept) + mspm0::SRAM_SIZE + uc_context_size(parts_.engine) + size_t{4096} +
                   board_.trace().rows().size() * sizeof(board::TraceRow) + line;
        return MachineSnapshots::Snapshot(std::move(k));
    };
    const auto restore = [this](const MachineSnapshots::Snapshot& s) {
        // The line's bytes are inputs, not history: those sent since stay.
        const board::SenderState line = board_.sender().state();
        emu_.restore(*std::static_pointer_cast<const Kept>(s)->machine);
        board_.sender().restore(line);
        halted_ = true;
        stop_.reset();
        watch_pc_.reset();
    };
    const auto bytes = [](const MachineSnapshots::Snapshot& s) {
        return std::static_pointer_cast<const Kept>(s)->bytes;
    };
    return {save, restore, bytes};
}

Cycle DebugTarget::now() const { return core_.now(); }

bool DebugTarget::asleep() const { return core_.asleep(); }

const std::optional<Fault>& DebugTarget::fault() const { return core_.fault(); }

int DebugTarget::fault_signal() const {
    const std::optional<Fault>& f = core_.fault();
    return f && f->trap == Trap::UndefinedInstruction ? SIGILL : SIGSEGV;
}

} // namespace keldra::emulator
