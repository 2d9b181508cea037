// The system control block: sleep control and the system handler priorities.
#include "board.hpp"

#include "mspm0c110x_regs.h"

namespace keldra::board {

namespace {
namespace sc = mspm0::scb;
constexpr uint32_t CPUID_M0PLUS_R0P1 = 0x410CC601u;
constexpr uint32_t SCR_BITS = sc::SCR_SLEEPONEXIT | sc::SCR_SLEEPDEEP | sc::SCR_SEVONPEND;
constexpr uint32_t PRIO_BYTE = mspm0::nvic::PRIO_BYTE_MASK;
// Only SVCall's byte exists in SHPR2 and PendSV's and SysTick's in SHPR3.
constexpr uint32_t SHPR2_BITS = PRIO_BYTE << 24;
constexpr uint32_t SHPR3_BITS = PRIO_BYTE << 16 | PRIO_BYTE << 24;
constexpr unsigned SVCALL = 11, PENDSV = 14, SYSTICK = 15;
} // namespace

bool Scb::sleep_on_exit() const { return (scr_ & sc::SCR_SLEEPONEXIT) != 0; }
bool Scb::sleep_deep() const { return (scr_ & sc::SCR_SLEEPDEEP) != 0; }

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
    case sc::CPUID:
        return CPUID_M0PLUS_R0P1;
    case sc::SCR:
        return scr_;
    case sc::SHPR2:
        return shpr2_;
    case sc::SHPR3:
        return shpr3_;
    default:
        return 0;
    }
}

void Scb::write(uint32_t addr, uint32_t value) {
    switch (addr) {
    case sc::SCR:
        scr_ = value & SCR_BITS;
        break;
    case sc::SHPR2:
        shpr2_ = value & SHPR2_BITS;
        break;
    case sc::SHPR3:
        shpr3_ = value & SHPR3_BITS;
        break;
    default:
        break;
    }
}

} // namespace keldra::board
