// SPDX-License-Identifier: MIT
// The one place that sees both sides: the board model's register facts against
// the firmware's (chip/). Either side can hold a transcription slip; a fact that
// differs is named, unless it is on the short list of deliberate differences.
#include "board_impl.hpp"
#include "mspm0c110x_regs.h"
#include "wiring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace keldra::board::test {
namespace {

namespace m = mspm0;

struct Fact {
    std::string name;
    uint64_t board, chip;
};

// The offset of the register named `name` in a board table, or a value no
// register has (so that a missing entry shows as a difference).
template <size_t N> uint64_t table_offset(const reg::Register (&table)[N], const char* name) {
    const reg::Register* r = reg::named(table, name);
    return r ? r->offset : ~0ull;
}
uint64_t table_offset(const reg::cpu_int::Table& t, const char* name) {
    return table_offset(t.regs, name);
}
template <size_t N> uint64_t table_reset(const reg::Register (&table)[N], const char* name) {
    const reg::Register* r = reg::named(table, name);
    return r ? r->reset : ~0ull;
}

// Same name on both sides.
#define SAME(ns_board, ns_chip, NAME)                                                              \
    Fact { #ns_chip "::" #NAME, reg::ns_board::NAME, m::ns_chip::NAME }
// A register's offset in the board's table against the chip's constant.
#define REG(table, ns_chip, NAME)                                                                  \
    Fact { #ns_chip " table " #NAME, table_offset(table, #NAME), m::ns_chip::NAME }

std::vector<Fact> facts() {
    namespace r = reg;
    std::vector<Fact> f = {
        // Power and reset, shared by every powered block.
        SAME(power, gprcm, PWREN),
        SAME(power, gprcm, RSTCTL),
        SAME(power, gprcm, STAT),
        SAME(power, gprcm, PWREN_KEY),
        SAME(power, gprcm, PWREN_ENABLE),
        SAME(power, gprcm, RSTCTL_KEY),
        SAME(power, gprcm, RSTCTL_RESETASSERT),
        SAME(power, gprcm, RSTCTL_RESETSTKYCLR),
        SAME(power, gprcm, STAT_RESETSTKY),
        SAME(power, gprcm, KEY_MASK),
        REG(r::power::TABLE, gprcm, PWREN),
        REG(r::power::TABLE, gprcm, RSTCTL),
        REG(r::power::TABLE, gprcm, STAT),
        Fact{"gprcm PWREN table key", reg::named(r::power::TABLE, "PWREN")->key,
             m::gprcm::PWREN_KEY},
        Fact{"gprcm RSTCTL table key", reg::named(r::power::TABLE, "RSTCTL")->key,
             m::gprcm::RSTCTL_KEY},
        // The CPU interrupt event block.
        REG(r::uart::CPU_INT, cpu_int, IIDX),
        REG(r::uart::CPU_INT, cpu_int, IMASK),
        REG(r::uart::CPU_INT, cpu_int, RIS),
        REG(r::uart::CPU_INT, cpu_int, MIS),
        REG(r::uart::CPU_INT, cpu_int, ISET),
        REG(r::uart::CPU_INT, cpu_int, ICLR),
        // GPIOA.
        SAME(gpio, gpio, GPIOA_BASE),
        SAME(gpio, gpio, BLOCK_SIZE),
        REG(r::gpio::TABLE, gpio, DOUT31_0),
        REG(r::gpio::TABLE, gpio, DOUTSET31_0),
        REG(r::gpio::TABLE, gpio, DOUTCLR31_0),
        REG(r::gpio::TABLE, gpio, DOUTTGL31_0),
        REG(r::gpio::TABLE, gpio, DOE31_0),
        REG(r::gpio::TABLE, gpio, DOESET31_0),
        REG(r::gpio::TABLE, gpio, DOECLR31_0),
        REG(r::gpio::TABLE, gpio, DIN31_0),
        // IOMUX.
        SAME(iomux, iomux, BASE),
        SAME(iomux, iomux, BLOCK_SIZE),
        SAME(iomux, iomux, PINCM_COUNT),
        Fact{"iomux table PINCM count", reg::iomux::TABLE[0].count, m::iomux::PINCM_COUNT},
        SAME(iomux, iomux, PF_MASK),
        SAME(iomux, iomux, PF_GPIO),
        SAME(iomux, iomux, PC),
        SAME(iomux, iomux, WAKESTAT),
        SAME(iomux, iomux, PIPD),
        SAME(iomux, iomux, PIPU),
        SAME(iomux, iomux, INENA),
        SAME(iomux, iomux, HYSTEN),
        SAME(iomux, iomux, DRV),
        SAME(iomux, iomux, HIZ1),
        SAME(iomux, iomux, INV),
        SAME(iomux, iomux, WUEN),
        SAME(iomux, iomux, WCOMP),
        SAME(iomux, iomux, UART0_RX_PF),
        // SYSCTL.
        SAME(sysctl, sysctl, BASE),
        SAME(sysctl, sysctl, BLOCK_SIZE),
        REG(r::sysctl::TABLE, sysctl, SYSOSCCFG),
        REG(r::sysctl::TABLE, sysctl, MCLKCFG),
        REG(r::sysctl::TABLE, sysctl, BORTHRESHOLD),
        SAME(sysctl, sysctl, SYSOSCCFG_FREQ_MASK),
        SAME(sysctl, sysctl, SYSOSCCFG_FREQ_BASE),
        SAME(sysctl, sysctl, SYSOSCCFG_FREQ_4M),
        SAME(sysctl, sysctl, SYSOSCCFG_FASTCPUEVENT),
        SAME(sysctl, sysctl, MCLKCFG_MDIV_MASK),
        SAME(sysctl, sysctl, BORTHRESHOLD_LEVEL_MASK),
        Fact{"sysctl SYSOSCCFG reset", table_reset(r::sysctl::TABLE, "SYSOSCCFG"),
             m::sysctl::SYSOSCCFG_RESET},
        Fact{"sysctl MCLKCFG reset", table_reset(r::sysctl::TABLE, "MCLKCFG"),
             m::sysctl::MCLKCFG_RESET},
        Fact{"sysctl BORTHRESHOLD reset", table_reset(r::sysctl::TABLE, "BORTHRESHOLD"),
             m::sysctl::BORTHRESHOLD_RESET},
        Fact{"SYSOSC_BASE_HZ", reg::sysctl::SYSOSC_BASE_HZ, m::SYSOSC_BASE_HZ},
        Fact{"SYSOSC_4M_HZ", reg::sysctl::SYSOSC_4M_HZ, m::SYSOSC_4M_HZ},
        // TIMG14.
        SAME(timer, timer, TIMG14_BASE),
        SAME(timer, timer, BLOCK_SIZE),
        REG(r::timer::TABLE, timer, CLKDIV),
        REG(r::timer::TABLE, timer, CLKSEL),
        REG(r::timer::TABLE, timer, CCLKCTL),
        REG(r::timer::TABLE, timer, CPS),
        REG(r::timer::TABLE, timer, CTR),
        REG(r::timer::TABLE, timer, CTRCTL),
        REG(r::timer::TABLE, timer, LOAD),
        REG(r::timer::TABLE, timer, CC_01_0),
        REG(r::timer::TABLE, timer, CCCTL_01_0),
        SAME(timer, timer, CLKDIV_RATIO_MASK),
        SAME(timer, timer, CLKSEL_LFCLK),
        SAME(timer, timer, CLKSEL_MFCLK),
        SAME(timer, timer, CLKSEL_BUSCLK),
        SAME(timer, timer, CCLKCTL_CLKEN),
        SAME(timer, timer, CPS_PCNT_MASK),
        SAME(timer, timer, CTRCTL_EN),
        SAME(timer, timer, CTRCTL_REPEAT_SHIFT),
        SAME(timer, timer, CTRCTL_REPEAT_MASK),
        SAME(timer, timer, CTRCTL_CM_SHIFT),
        SAME(timer, timer, CTRCTL_CM_MASK),
        SAME(timer, timer, CTRCTL_CVAE_SHIFT),
        SAME(timer, timer, CTRCTL_CVAE_MASK),
        SAME(timer, timer, CCCTL_COC),
        SAME(timer, timer, INT_ZERO),
        SAME(timer, timer, INT_LOAD),
        SAME(timer, timer, INT_CCD0),
        // UART0.
        SAME(uart, uart, UART0_BASE),
        SAME(uart, uart, BLOCK_SIZE),
        REG(r::uart::TABLE, uart, CLKDIV),
        REG(r::uart::TABLE, uart, CLKSEL),
        REG(r::uart::TABLE, uart, CTL0),
        REG(r::uart::TABLE, uart, LCRH),
        REG(r::uart::TABLE, uart, STAT),
        REG(r::uart::TABLE, uart, IFLS),
        REG(r::uart::TABLE, uart, IBRD),
        REG(r::uart::TABLE, uart, FBRD),
        REG(r::uart::TABLE, uart, TXDATA),
        REG(r::uart::TABLE, uart, RXDATA),
        SAME(uart, uart, CLKDIV_RATIO_MASK),
        SAME(uart, uart, CLKSEL_BUSCLK),
        SAME(uart, uart, CTL0_ENABLE),
        SAME(uart, uart, CTL0_RXE),
        SAME(uart, uart, CTL0_TXE),
        SAME(uart, uart, CTL0_MODE_MASK),
        SAME(uart, uart, CTL0_RTSEN),
        SAME(uart, uart, CTL0_CTSEN),
        SAME(uart, uart, CTL0_HSE_SHIFT),
        SAME(uart, uart, CTL0_HSE_MASK),
        SAME(uart, uart, CTL0_FEN),
        SAME(uart, uart, LCRH_PEN),
        SAME(uart, uart, LCRH_EPS),
        SAME(uart, uart, LCRH_STP2),
        SAME(uart, uart, LCRH_WLEN_SHIFT),
        SAME(uart, uart, LCRH_WLEN_MASK),
        SAME(uart, uart, STAT_RXFE),
        SAME(uart, uart, STAT_RXFF),
        SAME(uart, uart, STAT_TXFE),
        SAME(uart, uart, IFLS_RXIFLSEL_SHIFT),
        SAME(uart, uart, IFLS_RXIFLSEL_MASK),
        SAME(uart, uart, IFLS_RXTOSEL_SHIFT),
        SAME(uart, uart, IFLS_RXTOSEL_MASK),
        SAME(uart, uart, IBRD_MASK),
        SAME(uart, uart, FBRD_MASK),
        SAME(uart, uart, RXDATA_FRMERR),
        SAME(uart, uart, RXDATA_PARERR),
        SAME(uart, uart, RXDATA_BRKERR),
        SAME(uart, uart, RXDATA_OVRERR),
        SAME(uart, uart, INT_RTOUT),
        SAME(uart, uart, INT_FRMERR),
        SAME(uart, uart, INT_OVRERR),
        SAME(uart, uart, INT_LINC0),
        SAME(uart, uart, INT_RX),
        SAME(uart, uart, FIFO_DEPTH),
        Fact{"uart RXTOSEL_MAX_BITS", reg::uart::IFLS_RXTOSEL_MASK >> reg::uart::IFLS_RXTOSEL_SHIFT,
             m::uart::RXTOSEL_MAX_BITS},
        // The receive event's index: bit + 1 on the chip's side.
        Fact{"uart RX IIDX", Readings{}.uart_rx_iidx,
             uint64_t(std::countr_zero(m::uart::INT_RX)) + 1},
        Fact{"timer zero IIDX", Readings{}.timer_zero_iidx,
             uint64_t(std::countr_zero(m::timer::INT_ZERO)) + 1},
        // The core's system control space.
        Fact{"nvic ISER", reg::nvic::BASE + reg::nvic::ISER, m::nvic::ISER},
        Fact{"nvic ICER", reg::nvic::BASE + reg::nvic::ICER, m::nvic::ICER},
        Fact{"nvic ISPR", reg::nvic::BASE + reg::nvic::ISPR, m::nvic::ISPR},
        Fact{"nvic ICPR", reg::nvic::BASE + reg::nvic::ICPR, m::nvic::ICPR},
        Fact{"nvic IPR0", reg::nvic::BASE + reg::nvic::IPR0, m::nvic::IPR0},
        SAME(nvic, nvic, IPR_COUNT),
        SAME(nvic, nvic, PRIO_BYTE_MASK),
        SAME(nvic, nvic, IRQ_COUNT),
        Fact{"nvic PRIO_BITS", uint64_t(std::popcount(reg::nvic::PRIO_BYTE_MASK)),
             m::nvic::PRIO_BITS},
        Fact{"scb CPUID", reg::scb::BASE + reg::scb::CPUID, m::scb::CPUID},
        Fact{"scb ICSR", reg::scb::BASE + reg::scb::ICSR, m::scb::ICSR},
        Fact{"scb VTOR", reg::scb::BASE + reg::scb::VTOR, m::scb::VTOR},
        Fact{"scb AIRCR", reg::scb::BASE + reg::scb::AIRCR, m::scb::AIRCR},
        Fact{"scb SCR", reg::scb::BASE + reg::scb::SCR, m::scb::SCR},
        Fact{"scb CCR", reg::scb::BASE + reg::scb::CCR, m::scb::CCR},
        Fact{"scb SHPR2", reg::scb::BASE + reg::scb::SHPR2, m::scb::SHPR2},
        Fact{"scb SHPR3", reg::scb::BASE + reg::scb::SHPR3, m::scb::SHPR3},
        SAME(scb, scb, SCR_SLEEPONEXIT),
        SAME(scb, scb, SCR_SLEEPDEEP),
        SAME(scb, scb, SCR_SEVONPEND),
        SAME(exc, exc, NMI),
        SAME(exc, exc, HARD_FAULT),
        Fact{"irq EXCEPTION_OFFSET", reg::exc::EXCEPTION_OFFSET, m::irq::EXCEPTION_OFFSET},
        Fact{"irq UART0_INT", wiring::UART0_IRQ, m::irq::UART0_INT},
        Fact{"irq TIMG14_INT", wiring::TIMG14_IRQ, m::irq::TIMG14_INT},
    };
    for (unsigned i = 0; i < m::iomux::PINCM_COUNT; ++i)
        f.push_back({"iomux pincm_offset(" + std::to_string(i) + ")", reg::iomux::pincm_offset(i),
                     m::iomux::pincm_offset(i)});
    for (uint32_t hse = 0; hse < 4; ++hse)
        f.push_back({"uart oversampling_of(" + std::to_string(hse) + ")",
                     reg::uart::oversampling_of(hse), m::uart::oversampling_of(hse)});
    return f;
}

// Facts that differ on purpose: each where one side marks its value
// unconfirmed and the other reads it differently. The test prints them.
struct Deliberate {
    const char* name;
    const char* reason;
};
// Empty while every fact both sides state agrees. Behaviours the manuals leave
// open (when the receive timeout starts, the early threshold) are no constants
// on either side: board::Readings holds them.
constexpr std::array<Deliberate, 0> DELIBERATE{};

TEST(CrossCheck, BoardAndChipStateEveryRegisterFactAlike) {
    std::vector<std::string> differ;
    for (const Fact& f : facts()) {
        const bool deliberate = std::any_of(DELIBERATE.begin(), DELIBERATE.end(),
                                            [&](const Deliberate& d) { return f.name == d.name; });
        if (deliberate) {
            EXPECT_NE(f.board, f.chip) << f.name << " agrees now: drop it from the list";
            continue;
        }
        if (f.board != f.chip) {
            char line[160];
            (void)std::snprintf(line, sizeof line, "%s: board 0x%llx, chip 0x%llx", f.name.c_str(),
                                static_cast<unsigned long long>(f.board),
                                static_cast<unsigned long long>(f.chip));
            differ.push_back(line);
        }
    }
    for (const std::string& d : differ)
        ADD_FAILURE() << d;
    std::cout << "deliberate differences between board/ and chip/:";
    for (const Deliberate& d : DELIBERATE)
        std::cout << "\n  " << d.name << ": " << d.reason;
    if (DELIBERATE.empty()) std::cout << " none";
    std::cout << '\n';
}

} // namespace
} // namespace keldra::board::test
