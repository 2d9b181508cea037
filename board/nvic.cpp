// SPDX-License-Identifier: MIT
// The Cortex-M0+ interrupt controller: level-sensitive lines, enable, pending,
// active and two-bit priorities.
#include "nvic.hpp"

#include <bit>

namespace keldra::board {

namespace {
namespace nv = reg::nvic;
constexpr uint32_t ISER = nv::BASE + nv::ISER, ICER = nv::BASE + nv::ICER;
constexpr uint32_t ISPR = nv::BASE + nv::ISPR, ICPR = nv::BASE + nv::ICPR;
constexpr uint32_t IPR0 = nv::BASE + nv::IPR0;
} // namespace

void Nvic::set_line(unsigned irq, bool high) {
    const uint32_t bit = 1u << irq;
    lines_ = high ? (lines_ | bit) : (lines_ & ~bit);
    // A line held high keeps pending set; an active IRQ re-pends on its return.
    if (high && !(active_ & bit)) pending_ |= bit;
}

// Both walk only the set bits, lowest number first: a sleeping core asks on
// every board event.
int Nvic::best_pending() const {
    int best = -1;
    for (uint32_t ready = enabled_ & pending_; ready != 0; ready &= ready - 1) {
        const int irq = std::countr_zero(ready);
        if (best < 0 || prio_[irq] < prio_[best]) best = irq;
    }
    return best;
}

int Nvic::active_priority() const {
    int prio = 256;
    for (uint32_t active = active_; active != 0; active &= active - 1) {
        const int irq = std::countr_zero(active);
        if (prio_[irq] < prio) prio = prio_[irq];
    }
    return prio;
}

bool Nvic::would_preempt(int execution_priority, bool primask) const {
    if (primask) return false;
    const int best = best_pending();
    return best >= 0 && prio_[best] < execution_priority;
}

void Nvic::enter(unsigned irq) {
    pending_ &= ~(1u << irq);
    active_ |= 1u << irq;
}

void Nvic::leave(unsigned irq) {
    active_ &= ~(1u << irq);
    if (line(irq)) pending_ |= 1u << irq;
}

uint32_t Nvic::read(uint32_t addr) const {
    if (addr == ISER || addr == ICER) return enabled_;
    if (addr == ISPR || addr == ICPR) return pending_;
    if (addr >= IPR0 && addr < IPR0 + 4 * nv::IPR_COUNT && addr % 4 == 0) {
        const unsigned first = (addr - IPR0);
        uint32_t word = 0;
        for (unsigned i = 0; i < 4; ++i)
            word |= uint32_t{prio_[first + i]} << (8 * i);
        return word;
    }
    return 0;
}

void Nvic::write(uint32_t addr, uint32_t value) {
    if (addr == ISER) enabled_ |= value;
    if (addr == ICER) enabled_ &= ~value;
    if (addr == ISPR) pending_ |= value;
    if (addr == ICPR) pending_ = (pending_ & ~value) | (value & lines_ & ~active_);
    if (addr >= IPR0 && addr < IPR0 + 4 * nv::IPR_COUNT && addr % 4 == 0) {
        const unsigned first = (addr - IPR0);
        for (unsigned i = 0; i < 4; ++i) {
            prio_[first + i] = uint8_t((value >> (8 * i)) & nv::PRIO_BYTE_MASK);
        }
    }
}

} // namespace keldra::board
