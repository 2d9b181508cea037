// SPDX-License-Identifier: MIT
// What every powered peripheral shares: power and reset registers, and the CPU
// interrupt event block, served here once for every peripheral.
#include "board_impl.hpp"

#include <bit>

namespace keldra::board {

namespace ci = reg::cpu_int;
namespace pw = reg::power;

uint32_t CpuInt::read(uint32_t offset, bool peek) {
    switch (offset) {
    case ci::IIDX: {
        const uint32_t m = mis();
        if (m == 0) return 0;
        const unsigned bit = unsigned(std::countr_zero(m));
        if (!peek) ris &= ~(1u << bit);
        return bit == remapped_bit ? remapped_iidx : bit + 1;
    }
    case ci::IMASK:
        return imask;
    case ci::RIS:
        return ris;
    case ci::MIS:
        return mis();
    default:
        return 0; // ISET and ICLR are write-only
    }
}

void CpuInt::write(uint32_t offset, uint32_t value, uint32_t present) {
    switch (offset) {
    case ci::IMASK:
        imask = value;
        break;
    case ci::ISET:
        ris |= value & ~iset_ignored;
        break;
    case ci::ICLR:
        // Under one reading a condition still present stays pending.
        ris &= ~(value & ~(iclr_keeps_present ? present : 0u));
        break;
    default:
        break;
    }
}

void PoweredBlock::drive_line() {
    if (has_irq_) irq(irq_.mis() != 0);
}

void PoweredBlock::reset_all() {
    irq_.imask = irq_.ris = 0;
    reset_regs();
}

uint32_t PoweredBlock::read(uint32_t offset, bool peek) {
    switch (offset) {
    case pw::PWREN:
        return powered_ ? pw::PWREN_ENABLE : 0;
    case pw::RSTCTL:
        return 0;
    case pw::STAT:
        return reset_sticky_ ? pw::STAT_RESETSTKY : 0;
    default:
        break;
    }
    if (!powered_) return 0;
    if (offset >= ci::IIDX && offset <= ci::ICLR) {
        // Reading IIDX acknowledges an event, which may lower the line.
        const uint32_t v = irq_.read(offset, peek);
        if (!peek) drive_line();
        return v;
    }
    return read_reg(offset, peek);
}

void PoweredBlock::write(uint32_t offset, uint32_t value) {
    if (offset == pw::PWREN) {
        const bool on = (value & pw::PWREN_ENABLE) != 0;
        if (on == powered_) return;
        settle();
        powered_ = on;
        if (!on) reset_all();
        update();
    } else if (offset == pw::RSTCTL) {
        // The clear goes first, so a write of both leaves the flag of this reset set.
        if (value & pw::RSTCTL_RESETSTKYCLR) reset_sticky_ = false;
        if (value & pw::RSTCTL_RESETASSERT) {
            // Power stays as it was: only the block's own registers return to reset.
            settle();
            reset_all();
            reset_sticky_ = true;
            update();
        }
    } else if (powered_) {
        settle();
        if (offset >= ci::IIDX && offset <= ci::ICLR)
            irq_.write(offset, value, present_conditions());
        else
            write_reg(offset, value);
        update();
    }
}

} // namespace keldra::board
