// SPDX-License-Identifier: MIT
// The system control block: sleep control and the system handler priorities.
#include "scb.hpp"

#include "scs_regs.hpp"

namespace keldra::board {

namespace {
namespace sc = reg::scb;
constexpr uint32_t SCR_BITS = sc::SCR_SLEEPONEXIT | sc::SCR_SLEEPDEEP | sc::SCR_SEVONPEND;
constexpr uint32_t CPUID = sc::BASE + sc::CPUID, SCR = sc::BASE + sc::SCR;
constexpr uint32_t SHPR2 = sc::BASE + sc::SHPR2, SHPR3 = sc::BASE + sc::SHPR3;
constexpr unsigned SVCALL = 11, PENDSV = 14, SYSTICK = 15;
} // namespace

bool Scb::sleep_on_exit() const { return (scr_ & sc::SCR_SLEEPONEXIT) != 0; }
bool Scb::sleep_deep() const { return (scr_ & sc::SCR_SLEEPDEEP) != 0; }
bool Scb::sev_on_pend() const { return (scr_ & sc::SCR_SEVONPEND) != 0; }

uint8_t Scb::system_priority(unsigned exception) const {
    switch (exception) {
    case SVCALL:
        return uint8_t(shpr2_ >> 24);
    case PENDSV:
        return uint8_t(shpr3_ >> 16);
    case SYSTICK:
        return uint8_t(shpr3_ >> 24);
    default:
        return 0;
    }
}

// ICSR, VTOR, AIRCR and CCR read 0: nothing here depends on them.
uint32_t Scb::read(uint32_t addr) const {
    switch (addr) {
    case CPUID:
        return sc::CPUID_M0PLUS_R0P1;
    case SCR:
        return scr_;
    case SHPR2:
        return shpr2_;
    case SHPR3:
        return shpr3_;
    default:
        return 0;
    }
}

void Scb::write(uint32_t addr, uint32_t value) {
    switch (addr) {
    case SCR:
        scr_ = value & SCR_BITS;
        break;
    case SHPR2:
        shpr2_ = value & sc::SHPR2_BITS;
        break;
    case SHPR3:
        shpr3_ = value & sc::SHPR3_BITS;
        break;
    default:
        break;
    }
}

} // namespace keldra::board
