// Unicorn callbacks: the per-instruction clock and boundary work, CPU
// exceptions, invalid instructions and accesses, and the board's bus.
#include "core.hpp"

#include <algorithm>

namespace keldra::emulator {
namespace {

// The numbers Unicorn 2.0.1's interrupt hook reports: its Arm translator's
// CPU exception numbers.
namespace unicorn_intno {
constexpr uint32_t SVC = 2;            // SVC instruction
constexpr uint32_t DATA_ABORT = 4;     // unaligned access
constexpr uint32_t BKPT = 7;           // BKPT instruction
constexpr uint32_t EXCEPTION_EXIT = 8; // exception return seen by the translator
} // namespace unicorn_intno

} // namespace

// Before every instruction. The fast path charges the instruction's cycles;
// the slow path runs when an event is due, interrupts need a look, or the
// instruction itself needs attention.
void Core::on_code(uc_engine*, uint64_t addr64, uint32_t, void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    if (addr != c.expect_next_) c.cycles_ += Cycle{c.taken_extra_} * c.cycle_length_;
    c.taken_extra_ = 0;
    const InsnTiming t =
        addr < mspm0::FLASH_SIZE ? c.flash_timing_[addr >> 1] : c.timing_outside_flash(addr);
    c.last_pc_ = c.insn_pc_;
    c.insn_pc_ = addr;
    if (c.cycles_ >= c.check_at_ || t.flags) [[unlikely]] {
        bool proceed = false;
        c.guarded([&] { proceed = c.boundary(addr, t); });
        if (!proceed) return;
    }
    c.insn_start_ = c.cycles_;
    c.cycles_ += Cycle{t.cycles} * c.cycle_length_;
    c.taken_extra_ = t.taken_extra;
    c.expect_next_ = addr + t.size;
    ++c.stats_.instructions;
}

InsnTiming Core::timing_outside_flash(uint32_t addr) const {
    if (addr >= EXC_RETURN_FETCH) return {0, 0, 2, INSN_EXC_RETURN};
    uint16_t hw[2] = {0, 0};
    uc_mem_read(uc_, addr, hw, sizeof hw); // code in SRAM: decoded each time
    return decode_timing(hw[0], hw[1]);
}

// Returns false when the instruction at `addr` must not run now: the hook
// redirected the PC (exception entry or return) or asked the engine to stop.
bool Core::boundary(uint32_t addr, InsnTiming t) {
    if (t.flags & INSN_EXC_RETURN) {
        exception_return(addr);
        return false;
    }
    if (stop_requested_) { // a stop the engine has not honoured yet
        uc_emu_stop(uc_);
        return false;
    }
    if (sp_check_) sample_sp();
    if (sleep_on_exit_pending_) {
        // Returned to Thread mode with sleep-on-exit: sleep before the first
        // Thread instruction. Stopping in the hook that wrote the PC would be
        // lost (Unicorn 2.0.1), hence here.
        sleep_on_exit_pending_ = false;
        asleep_ = true;
        request_stop();
        return false;
    }
    if ((t.flags & INSN_SELF_LOOP) && exceptions().handler_mode()) {
        const unsigned e = exceptions().current();
        stop_with_fault(
            "endless-loop", addr,
            "endless loop at pc " + hex(addr) + " in the handler of " + describe(e) +
                (e == mspm0::exc::HARD_FAULT ? ", taken for " + hard_fault_reason_ : ""));
        return false;
    }
    if (cycles_ >= board_.next_event()) {
        board_.advance_to(cycles_);
        irq_check_ = true;
    }
    if (irq_check_ && take_pending_interrupt(addr)) {
        update_check_at();
        return false;
    }
    if (fault_) return false;
    if (cycles_ >= until_) {
        request_stop();
        return false;
    }
    // What this instruction changes is seen at the next boundary.
    if (t.flags & INSN_PRIMASK) irq_check_ = true;
    if (t.flags & INSN_SP_WRITE) sp_check_ = true;
    update_check_at();
    return true;
}

void Core::update_check_at() {
    if (irq_check_ || sp_check_ || sleep_on_exit_pending_ || stop_requested_ || fault_) {
        check_at_ = 0;
        return;
    }
    check_at_ = std::min(board_.next_event(), until_);
}

void Core::request_stop() {
    stop_requested_ = true;
    check_at_ = 0;
    uc_emu_stop(uc_);
}

void Core::sample_sp() {
    sp_check_ = false;
    lowest_sp_ = std::min(lowest_sp_, reg(UC_ARM_REG_SP));
}

void Core::sync_board() {
    if (board_.now() < insn_start_) board_.advance_to(insn_start_);
}

void Core::on_interrupt(uc_engine*, uint32_t intno, void* self) {
    Core& c = *static_cast<Core*>(self);
    switch (intno) {
    case unicorn_intno::EXCEPTION_EXIT:
        // Exception exit recognised by the translator itself (after a CPS or
        // MSR rebuilt its mode flags). The fetch at 0xFFFFFFFx follows and the
        // code hook performs the return.
        return;
    case unicorn_intno::SVC:
        c.guarded([&] { c.take_svc(); });
        return;
    case unicorn_intno::DATA_ABORT:
        c.hard_fault_cause_ = "unaligned access";
        break;
    case unicorn_intno::BKPT:
        c.hard_fault_cause_ = "breakpoint (BKPT)";
        break;
    default:
        c.hard_fault_cause_ = "CPU exception " + std::to_string(intno);
        break;
    }
    c.request_stop();
}

bool Core::on_invalid_insn(uc_engine*, void* self) {
    Core& c = *static_cast<Core*>(self);
    uint16_t hw = 0;
    uc_mem_read(c.uc_, c.insn_pc_, &hw, 2);
    if (hw == 0xBF20u) { // WFE: Unicorn 2.0.1 rejects it; the core treats it as a hint
        c.wfe_ = true;
        return true;
    }
    c.hard_fault_cause_ = "undefined instruction " + hex(hw, 4);
    return false;
}

bool Core::on_invalid_mem(uc_engine*, uc_mem_type type, uint64_t addr64, int size, int64_t,
                          void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    switch (type) {
    case UC_MEM_WRITE_PROT:
        c.hard_fault_cause_ = "write to read-only flash at " + hex(addr);
        return false;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        c.stop_with_fault("unmapped-access", c.insn_pc_,
                          "instruction fetch from unmapped address " + hex(addr) +
                              " (branch at pc " + hex(c.insn_pc_) + ")");
        return false;
    default: {
        const bool write = type == UC_MEM_WRITE_UNMAPPED;
        c.stop_with_fault("unmapped-access", c.insn_pc_,
                          std::string(write ? "write to" : "read of") + " unmapped address " +
                              hex(addr) + " (" + std::to_string(size) + " bytes) at pc " +
                              hex(c.insn_pc_));
        return false;
    }
    }
}

uint64_t Core::on_mmio_read(uc_engine*, uint64_t off, unsigned size, void* region) {
    auto& r = *static_cast<MmioRegion*>(region);
    Core& c = *r.core;
    uint32_t v = 0;
    c.guarded([&] {
        c.sync_board();
        v = c.board_.read(r.base + static_cast<uint32_t>(off), size);
    });
    c.irq_check_ = true; // reads can clear interrupt status
    c.check_at_ = 0;
    return v;
}

void Core::on_mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* region) {
    auto& r = *static_cast<MmioRegion*>(region);
    Core& c = *r.core;
    c.guarded([&] {
        c.sync_board();
        c.board_.write(r.base + static_cast<uint32_t>(off), static_cast<uint32_t>(value), size);
        c.cycle_length_ = c.board_.cpu_cycle_length(); // the main clock may have changed
    });
    c.irq_check_ = true;
    c.check_at_ = 0;
}

} // namespace keldra::emulator
