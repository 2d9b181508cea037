// What every powered peripheral shares: power and reset registers, and the CPU
// interrupt event block, claimed here once for every peripheral.
#include "board_impl.hpp"

#include "mspm0c110x_regs.h"

#include <bit>

namespace keldra::board {

namespace ci = mspm0::cpu_int;
namespace gp = mspm0::gprcm;

bool CpuInt::claims(uint32_t offset) {
    return offset == ci::IIDX || offset == ci::IMASK || offset == ci::RIS || offset == ci::MIS ||
           offset == ci::ISET || offset == ci::ICLR;
}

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

void CpuInt::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case ci::IMASK:
        imask = value;
        break;
    case ci::ISET:
        ris |= value & ~iset_ignored;
        break;
    case ci::ICLR:
        ris &= ~value;
        break;
    default:
        break;
    }
}

void PoweredBlock::drive_line() {
    if (irq_line_) board_.nvic.set_line(*irq_line_, irq_.mis() != 0);
}

void PoweredBlock::reset_all() {
    irq_.imask = irq_.ris = 0;
    reset_regs();
}

uint32_t PoweredBlock::read(uint32_t offset, bool peek) {
    switch (offset) {
    case gp::PWREN:
        return powered_ ? gp::PWREN_ENABLE : 0;
    case gp::RSTCTL:
        return 0;
    case gp::STAT:
        return reset_sticky_ ? gp::STAT_RESETSTKY : 0;
    default:
        break;
    }
    if (!powered_) return 0;
    if (irq_line_ && CpuInt::claims(offset)) {
        // Reading IIDX acknowledges an event, which may lower the line.
        const uint32_t v = irq_.read(offset, peek);
        if (!peek) drive_line();
        return v;
    }
    return read_reg(offset, peek);
}

void PoweredBlock::write(uint32_t offset, uint32_t value) {
    const uint32_t key = value & gp::KEY_MASK;
    if (offset == gp::PWREN) {
        const bool on = (value & gp::PWREN_ENABLE) != 0;
        if (key != gp::PWREN_KEY || on == powered_) return;
        settle();
        powered_ = on;
        if (!on) reset_all();
        update();
    } else if (offset == gp::RSTCTL) {
        if (key != gp::RSTCTL_KEY) return;
        // The clear goes first, so a write of both leaves the flag of this reset set.
        if (value & gp::RSTCTL_RESETSTKYCLR) reset_sticky_ = false;
        if (value & gp::RSTCTL_RESETASSERT) {
            // Power stays as it was: only the block's own registers return to reset.
            settle();
            reset_all();
            reset_sticky_ = true;
            update();
        }
    } else if (offset == gp::STAT) {
        // read-only
    } else if (powered_) {
        settle();
        if (irq_line_ && CpuInt::claims(offset))
            irq_.write(offset, value);
        else
            write_reg(offset, value);
        update();
    }
}

} // namespace keldra::board
