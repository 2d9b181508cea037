// Debugger control of the core: a step is a run of one instruction;
// breakpoints (breakpoint_exits.*) and watchpoints (sram_watchpoints.*) stop
// the runs. Emulated time moves only inside resume() and step().
#include "debug.hpp"

#include "core.hpp"

#include <algorithm>
#include <csignal>

namespace keldra::emulator {

DebugTarget::DebugTarget(Emulator& emu, board::Board& board)
    : emu_(emu), core_(*emu.core_),
      memory_(core_.engine_, board, core_.code_, core_.vectors_, core_.blocks_),
      watches_(core_.engine_, *this), breakpoints_(core_.engine_),
      registers_(core_.engine_, core_.clock_, core_.attention_) {
    core_.attention_.debugger = this;
    core_.charge_per_instruction(); // exact stops; it stays so once the debugger goes
}

// The parts then remove their exits and their hook.
DebugTarget::~DebugTarget() {
    core_.attention_.debugger = nullptr;
    core_.attention_.interrupts = true;
}

uint32_t DebugTarget::read_register(unsigned n) const { return registers_.read(n); }

void DebugTarget::write_register(unsigned n, uint32_t value) { registers_.write(n, value); }

std::string DebugTarget::read_memory(uint32_t addr, uint32_t len) {
    return memory_.read(addr, len);
}

bool DebugTarget::write_memory(uint32_t addr, std::string_view bytes) {
    if (!memory_.write(addr, bytes)) return false;
    core_.attention_.interrupts = true;
    return true;
}

void DebugTarget::insert_breakpoint(uint32_t addr) { breakpoints_.insert(addr); }

bool DebugTarget::at_breakpoint() const {
    return breakpoints_.at(core_.engine_.reg(UC_ARM_REG_PC));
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
    watch_pc_ = core_.clock_.insn_pc;
    core_.attention_.request_stop();
}

void DebugTarget::after_emu_start() {
    claimed_ = false;
    if (watch_pc_ && core_.engine_.reg(UC_ARM_REG_PC) == *watch_pc_) {
        Clock& clock = core_.clock_;
        clock.cycles = clock.insn_start;
        --clock.instructions;
        clock.expect_next = *watch_pc_; // its boundary's taken-branch cycle is counted
        clock.taken_extra = 0;
        clock.insn_pc = clock.previous_pc; // the boundary comes again
    }
    watch_pc_.reset();
    if (stop_ || core_.attention_.fault || core_.attention_.hard_fault_cause) return;
    const uint32_t pc = core_.engine_.reg(UC_ARM_REG_PC);
    if (stepping_) {
        claimed_ = true;
        // An exception return is one step: carry on through the EXC_RETURN fetch.
        if (pc < EXC_RETURN_FETCH) halted_ = true;
        return;
    }
    if (!core_.attention_.stop_requested && !points_off_ && breakpoints_.at(pc)) {
        claimed_ = halted_ = true;
        stop_ = DebugStop{DebugStop::Breakpoint};
    }
}

DebugStop DebugTarget::run_slice(Cycle until, Cycle end) {
    breakpoints_.apply(points_off_ == 0);
    stop_.reset();
    halted_ = false;
    core_.attention_.interrupts = true; // the board may have moved on at the last stop
    core_.run_until(std::min(until, end));
    halted_ = true;
    registers_.after_run(core_.attention_.fault);
    if (core_.attention_.fault) return {DebugStop::Fault};
    if (stop_) return *stop_;
    if (core_.clock_.cycles >= until) return {DebugStop::Finished};
    return {DebugStop::Interrupt}; // the slice ended
}

DebugStop DebugTarget::step(Cycle until) {
    if (core_.attention_.fault) return {DebugStop::Fault};
    std::vector<uint32_t> entries;
    for (unsigned e = mspm0::exc::NMI; e < mspm0::VECTOR_COUNT; ++e)
        if (const uint32_t vector = core_.vectors_[e]) entries.push_back(vector & ~1u);
    breakpoints_.step_off(core_.engine_.reg(UC_ARM_REG_PC), std::move(entries));
    stepping_ = true;
    DebugStop s = run_slice(until, until);
    stepping_ = false;
    breakpoints_.stepped_off();
    if (s.kind == DebugStop::Interrupt) s.kind = DebugStop::Step;
    return s;
}

std::optional<DebugStop> DebugTarget::resume(Cycle until, Cycle slice) {
    if (core_.attention_.fault) return DebugStop{DebugStop::Fault};
    if (!points_off_ && at_breakpoint()) {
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

MachineSnapshots DebugTarget::machine() {
    // Saved and put back as between two runs: the debugger's own part of the
    // core (its hooks, the halt) stays as it is.
    const auto detached = [this](auto work) {
        core_.attention_.debugger = nullptr;
        work();
        core_.attention_.debugger = this;
    };
    return {[this, detached] {
                MachineSnapshots::Snapshot s;
                detached([&] { s = emu_.save(); });
                return s;
            },
            [this, detached](const MachineSnapshots::Snapshot& s) {
                detached([&] { emu_.restore(*std::static_pointer_cast<const CoreState>(s)); });
                halted_ = true;
                stop_.reset();
                watch_pc_.reset();
            },
            [](const MachineSnapshots::Snapshot&) { return size_t{mspm0::SRAM_SIZE}; }};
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
