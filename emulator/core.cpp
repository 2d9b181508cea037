// The core's set-up: its parts, programming, hooks and reset; the public face.
#include "core.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace keldra::emulator {

Core::Core(board::Board& board, const ElfImage& image, Options options)
    : board_(board), options_(options),
      events_(board_, clock_, attention_, exceptions_, blocks_, stats_, options.allow_unmodelled),
      engine_(EngineEvents::on_bus_read, EngineEvents::on_bus_write, events_.bus_regions().data()),
      attention_(engine_, clock_, board_), blocks_(engine_, clock_, code_, options.skip_delay_loops,
                                                   reinterpret_cast<void*>(on_code), this),
      exceptions_(engine_, clock_, board_, attention_, vectors_, stats_),
      sleep_(board_, clock_, attention_, engine_, exceptions_),
      boundary_(clock_, blocks_, code_, attention_, engine_, exceptions_, vectors_, board_, sleep_),
      loop_(clock_, attention_, engine_, events_, blocks_, exceptions_, sleep_),
      clock_hooks_(engine_, reinterpret_cast<void*>(on_code), reinterpret_cast<void*>(on_block),
                   this) {
    program(image);
    // The first block hook: the counter sees each block before the clock charges it.
    if (options_.coverage)
        coverage_ = std::make_unique<CoverageCounter>(engine_, clock_.instructions);
    clock_hooks_.add(code_, options_.charging == Charging::PerInstruction);
    events_.add_hooks(engine_);
    reset();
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

void Core::reset() {
    if (auto problem = vectors_.problem()) {
        attention_.fault = Fault{"invalid-vector-table", 0, "cannot start: " + *problem};
        return;
    }
    initial_sp_ = attention_.lowest_sp = vectors_.initial_sp();
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
        engine_.set_reg(r, 0);
    engine_.set_reg(UC_ARM_REG_PRIMASK, 0);
    engine_.set_reg(UC_ARM_REG_XPSR, 1u << 24); // Thumb state
    engine_.set_reg(UC_ARM_REG_SP, initial_sp_);
    engine_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    engine_.set_reg(UC_ARM_REG_PC, vectors_.reset());
    clock_.expect_next = vectors_.reset() & ~1u;
    blocks_.set_cycle_length(board_.cpu_cycle_length());
}

Outcome Core::run_until(Cycle t) {
    loop_.run_until(t);
    if (board_.now() < clock_.cycles) board_.advance_to(clock_.cycles);
    stats_.cycles = clock_.cycles;
    stats_.instructions = clock_.instructions;
    stats_.skipped_passes = clock_.skipped_passes;
    stats_.asleep_cycles = clock_.asleep_cycles;
    stats_.stack_high_water = initial_sp_ - attention_.lowest_sp;
    stats_.unclaimed_accesses = board_.unclaimed().size();
    return attention_.fault ? Outcome::Faulted : Outcome::ReachedUntil;
}

// ---- the public face ----------------------------------------------------------------

Emulator::Emulator(board::Board& board, const ElfImage& image, Options options)
    : core_(std::make_unique<Core>(board, image, options)) {}
Emulator::~Emulator() = default;
Outcome Emulator::run_until(Cycle t) { return core_->run_until(t); }
Cycle Emulator::now() const { return core_->stats_.cycles; }
bool Emulator::asleep() const { return core_->sleep_.asleep; }
const std::optional<Fault>& Emulator::fault() const { return core_->attention_.fault; }
RunStats Emulator::stats() const { return core_->stats_; }
uint32_t Emulator::initial_sp() const { return core_->initial_sp_; }
uint32_t Emulator::read_word(uint32_t addr) const { return core_->engine_.read_word(addr); }
ExecutionCounts Emulator::coverage() const {
    return core_->coverage_ ? core_->coverage_->counts() : ExecutionCounts{};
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
