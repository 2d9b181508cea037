// The core's state kept between runs and put back, for a fuzzer that starts
// every input from the same moment; and the observer of blocks and bus reads.
#include "core.hpp"
#include "debug.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace keldra::emulator {

struct CoreState {
    struct ContextDeleter {
        void operator()(uc_context* c) const { uc_context_free(c); }
    };
    std::unique_ptr<uc_context, ContextDeleter> cpu;
    std::vector<uint8_t> sram;
    RunState run;
};

std::shared_ptr<const CoreState> Emulator::save() const {
    const Core& c = *core_;
    if (c.attention_.debugger())
        throw std::logic_error("core state saved with a debugger attached");
    auto s = std::make_shared<CoreState>();
    uc_context* ctx = nullptr;
    check(uc_context_alloc(c.engine_, &ctx), "allocating a CPU context");
    s->cpu.reset(ctx);
    check(uc_context_save(c.engine_, ctx), "saving the CPU context");
    s->sram.resize(mspm0::SRAM_SIZE);
    c.engine_.read_sram(mspm0::SRAM_BASE, s->sram.data(), s->sram.size());
    s->run = c.state_;
    return s;
}

void Emulator::restore(const CoreState& s) {
    Core& c = *core_;
    if (c.attention_.debugger())
        throw std::logic_error("core state restored with a debugger attached");
    c.blocks_.drop_temp_hook_if_any();
    c.blocks_.stop_running();
    check(uc_context_restore(c.engine_, s.cpu.get()), "restoring the CPU context");
    // Through the engine: it invalidates translations if code ever ran from SRAM.
    c.engine_.write_sram(mspm0::SRAM_BASE, s.sram.data(), s.sram.size());
    if (c.coverage_) c.coverage_->clock_jumps();
    const uint32_t length = c.clock_.cycle_length;
    c.state_ = s.run;
    c.clock_.cycle_length = length;
    c.blocks_.set_cycle_length(s.run.clock.cycle_length); // rescales the blocks seen since
    c.clock_.check_at = 0;
    c.state_.attention.stop_requested = false;
    c.events_.wfe = false;
}

namespace {
void on_observed_block(uc_engine*, uint64_t addr, uint32_t, void* observer) {
    static_cast<Observer*>(observer)->block(static_cast<uint32_t>(addr));
}
} // namespace

void Emulator::observe(Observer* observer) {
    Core& c = *core_;
    if (c.observer_hook_) {
        c.engine_.remove_hook(c.observer_hook_);
        c.observer_hook_ = 0;
    }
    c.events_.observer = observer;
    if (observer)
        c.observer_hook_ =
            c.engine_.add_block_hook(reinterpret_cast<void*>(on_observed_block), observer,
                                     mspm0::FLASH_BASE, mspm0::FLASH_BASE + mspm0::FLASH_SIZE - 1);
}

uint32_t Emulator::core_register(unsigned n) const {
    if (n > 12) throw std::out_of_range("core register R" + std::to_string(n) + " asked for");
    return core_->engine_.reg(UC_ARM_REG_R0 + static_cast<int>(n));
}

} // namespace keldra::emulator
