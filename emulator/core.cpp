// SPDX-License-Identifier: MIT
// The core's set-up: its parts, programming, hooks and reset; the public face.
#include "core.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace keldra::emulator {

Core::Core(board::Board& board, const ElfImage& image, Options options)
    : board_(board), options_(options), image_(image.digest()),
      events_(board_, clock_, attention_, exceptions_, blocks_, state_.stats,
              options.allow_unmodelled),
      engine_(EngineEvents::on_bus_read, EngineEvents::on_bus_write, events_.bus_regions().data()),
      attention_(engine_, clock_, state_.attention, board_),
      blocks_(engine_, clock_, code_, options.skip_delay_loops, reinterpret_cast<void*>(on_code),
              this),
      exceptions_(engine_, clock_, board_, attention_, vectors_, state_.exceptions, state_.stats),
      sleep_(board_, clock_, state_.sleep, attention_, engine_, exceptions_),
      boundary_(clock_, blocks_, code_, attention_, engine_, exceptions_, vectors_, board_, sleep_),
      loop_(clock_, attention_, engine_, events_, blocks_, exceptions_, sleep_),
      clock_hooks_(engine_, reinterpret_cast<void*>(on_code), reinterpret_cast<void*>(on_block),
                   this) {
    program(image);
    // The first block hook: the counter sees each block before the clock charges it.
    if (options_.coverage)
        coverage_ = std::make_unique<CoverageCounter>(engine_, clock_.instruction_count());
    clock_hooks_.add(code_, options_.charging == Charging::PerInstruction);
    events_.add_hooks(engine_);
    // The board's outputs the core listens to: what is pending, and the main clock.
    board_.on_pending_change([this](uint32_t newly_pending) {
        attention_.pending_changed();
        if (newly_pending && board_.scb().sev_on_pend()) sleep_.signal_event();
    });
    board_.on_cpu_clock([this](uint32_t length) { blocks_.set_cycle_length(length); });
    reset();
}

Core::~Core() { // the board may outlive the core
    board_.on_pending_change(nullptr);
    board_.on_cpu_clock(nullptr);
}

void Core::program(const ElfImage& image) {
    const Engine::FlashImage flash = engine_.program(image);
    vectors_.load(image, flash.bytes);
    code_.decode(flash.bytes, flash.code_end, options_.charging == Charging::PerBlock);
}

void Core::charge_per_instruction() {
    if (options_.charging == Charging::PerInstruction) return;
    options_.charging = Charging::PerInstruction;
    blocks_.drop_temp_hook_if_any();
    clock_hooks_.every_instruction(code_);
    blocks_.stop_running();
}

void Core::attach(DebugTarget* debugger) {
    attention_.attach(debugger);
    charge_per_instruction();
}

void Core::detach() {
    attention_.attach(nullptr);
    attention_.look_at_interrupts();
}

void Core::reset(bool keep_time) {
    RunState fresh;
    // The blocks' figures are scaled to the clock's cycle length: it stays.
    fresh.clock = state_.clock.after_reset(keep_time);
    if (keep_time) fresh.stats = std::move(state_.stats);
    state_ = std::move(fresh);
    blocks_.stop_running();
    if (auto problem = vectors_.problem()) {
        attention_.stop_with_fault(FaultKind::InvalidVectorTable, 0, "cannot start: " + *problem);
        return;
    }
    state_.initial_sp = state_.attention.lowest_sp = vectors_.initial_sp();
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
        engine_.set_reg(r, 0);
    engine_.set_reg(UC_ARM_REG_PRIMASK, 0);
    engine_.set_reg(UC_ARM_REG_XPSR, 1u << 24); // Thumb state
    engine_.set_reg(UC_ARM_REG_SP, state_.initial_sp);
    engine_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    engine_.set_reg(UC_ARM_REG_PC, vectors_.reset());
    clock_.jump(vectors_.reset());
    blocks_.set_cycle_length(board_.cpu_cycle_length());
}

Outcome Core::run_until(Cycle t) {
    loop_.run_until(t);
    if (board_.now() < clock_.cycles()) board_.advance_to(clock_.cycles());
    RunStats& stats = state_.stats;
    const Clock::Counts counts = clock_.counts();
    stats.cycles = counts.cycles;
    stats.instructions = counts.instructions;
    stats.skipped_passes = counts.skipped_passes;
    stats.asleep_cycles = counts.asleep_cycles;
    stats.stack_high_water = state_.initial_sp - attention_.lowest_sp();
    stats.unclaimed_accesses = board_.bus().unclaimed().size();
    return attention_.fault() ? Outcome::Faulted : Outcome::ReachedUntil;
}

// ---- the public face ----------------------------------------------------------------

Emulator::Emulator(board::Board& board, const ElfImage& image, Options options)
    : core_(std::make_unique<Core>(board, image, options)) {}
Emulator::~Emulator() = default;
Outcome Emulator::run_until(Cycle t) { return core_->run_until(t); }
Cycle Emulator::now() const { return core_->state().stats.cycles; }
bool Emulator::asleep() const { return core_->asleep(); }
const std::optional<Fault>& Emulator::fault() const { return core_->fault(); }
RunStats Emulator::stats() const { return core_->state().stats; }
uint32_t Emulator::initial_sp() const { return core_->state().initial_sp; }
uint32_t Emulator::read_word(uint32_t addr) const { return core_->engine().read_word(addr); }
void Emulator::charge_per_instruction() { core_->charge_per_instruction(); }
ExecutionCounts Emulator::coverage() const {
    return core_->coverage_ ? core_->coverage_->counts() : ExecutionCounts{};
}

const char* Fault::cause() const {
    switch (kind) {
    case FaultKind::InvalidVectorTable:
        return "invalid-vector-table";
    case FaultKind::InvalidVector:
        return "invalid-vector";
    case FaultKind::DefaultHandler:
        return "default-handler";
    case FaultKind::HardFault:
        return "hard-fault";
    case FaultKind::LockUp:
        return "lock-up";
    case FaultKind::StackOverflow:
        return "stack-overflow";
    case FaultKind::InvalidExcReturn:
        return "invalid-exc-return";
    case FaultKind::EndlessLoop:
        return "endless-loop";
    case FaultKind::UnmappedAccess:
        return "unmapped-access";
    case FaultKind::UnmodelledAccess:
        return "unmodelled-access";
    case FaultKind::Board:
        return "board";
    case FaultKind::Emulator:
        break;
    }
    return "emulator";
}

Outcome Emulator::run(Cycle until, Cycle slice, std::span<RunControl* const> controls) {
    for (;;) {
        const Cycle from = now();
        if (from >= until) return Outcome::ReachedUntil;
        const Cycle next = until - from > slice ? from + slice : until;
        for (RunControl* control : controls)
            if (!control->before_slice(from, next)) return Outcome::Stopped;
        if (run_until(next) == Outcome::Faulted) return Outcome::Faulted;
    }
}

} // namespace keldra::emulator
