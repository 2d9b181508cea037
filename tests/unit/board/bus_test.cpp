// SPDX-License-Identifier: MIT
#include "board_setup.hpp"

#include <gtest/gtest.h>

namespace keldra::board::test {
namespace {

namespace gp = m::gprcm;
namespace g = m::gpio;
// The motor lines as pin masks, from the board's wiring.
constexpr uint32_t MOTOR_PIN_ENABLE = 1u << wiring::MOTOR_ENABLE_PIN;
constexpr uint32_t MOTOR_PIN_OPEN = 1u << wiring::MOTOR_OPEN_PIN;
constexpr uint32_t MOTOR_PIN_CLOSE = 1u << wiring::MOTOR_CLOSE_PIN;
constexpr uint32_t MOTOR_PINS_ALL = MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN | MOTOR_PIN_CLOSE;

struct BlockReg {
    const char* name;
    uint32_t base, reg;
};

class BoardPower : public ::testing::TestWithParam<BlockReg> {};

// While the block's power is off only its power and reset registers answer: any
// other access is refused (recorded and run past here) and changes nothing.
TEST_P(BoardPower, UnpoweredBlockRefusesAccessAndPowerOffResets) {
    const BlockReg& r = GetParam();
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {};
    b.bus().write(r.base + r.reg, 0x2A);
    ASSERT_EQ(b.bus().unmodelled().size(), 1u);
    EXPECT_NE(b.bus().unmodelled()[0].describe().find("block not powered"), std::string::npos)
        << b.bus().unmodelled()[0].describe();
    power_on(b, r.base);
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0u) << "the write while unpowered was lost";
    b.bus().write(r.base + r.reg, 0x2A);
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0x2Au);
    power_off(b, r.base);
    EXPECT_EQ(b.bus().read(r.base + gp::PWREN), 0u);
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0u);
    EXPECT_EQ(b.bus().unmodelled().size(), 2u) << "the read while unpowered is refused too";
    power_on(b, r.base);
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0u) << "power-off returned the block to reset";
}

TEST_P(BoardPower, PowerNeedsTheKey) {
    const BlockReg& r = GetParam();
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {}; // a keyless write is refused and recorded
    b.bus().write(r.base + gp::PWREN, gp::PWREN_ENABLE);
    EXPECT_EQ(b.bus().read(r.base + gp::PWREN), 0u);
    power_on(b, r.base);
    EXPECT_EQ(b.bus().read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    b.bus().write(r.base + gp::PWREN, 0); // no key: stays on
    EXPECT_EQ(b.bus().read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    EXPECT_EQ(b.bus().unmodelled().size(), 2u);
}

TEST_P(BoardPower, ResetRestoresRegistersAndSetsTheStickyFlag) {
    const BlockReg& r = GetParam();
    Board b;
    b.bus().on_unmodelled = [](const Unmodelled&) {}; // the keyless reset below
    power_on(b, r.base);
    b.bus().write(r.base + r.reg, 0x2A);
    b.bus().write(r.base + gp::RSTCTL, gp::RSTCTL_RESETASSERT); // no key
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0x2Au);
    EXPECT_EQ(b.bus().read(r.base + gp::STAT), 0u);

    b.bus().write(r.base + gp::RSTCTL, gp::RSTCTL_KEY | gp::RSTCTL_RESETASSERT);
    EXPECT_EQ(b.bus().read(r.base + r.reg), 0u);
    EXPECT_EQ(b.bus().read(r.base + gp::STAT), gp::STAT_RESETSTKY);
    EXPECT_EQ(b.bus().read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    b.bus().write(r.base + gp::RSTCTL, gp::RSTCTL_KEY | gp::RSTCTL_RESETSTKYCLR);
    EXPECT_EQ(b.bus().read(r.base + gp::STAT), 0u);
    // The firmware's reset writes both: the new reset's flag stands.
    b.bus().write(r.base + gp::RSTCTL,
                  gp::RSTCTL_KEY | gp::RSTCTL_RESETSTKYCLR | gp::RSTCTL_RESETASSERT);
    EXPECT_EQ(b.bus().read(r.base + gp::STAT), gp::STAT_RESETSTKY);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BoardPower,
                         ::testing::Values(BlockReg{"GPIOA", g::GPIOA_BASE, g::DOUT31_0},
                                           BlockReg{"TIMG14", m::timer::TIMG14_BASE,
                                                    m::timer::LOAD},
                                           BlockReg{"UART0", m::uart::UART0_BASE, m::uart::IBRD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardBus, UnclaimedAccessesAreRecordedAndReadZero) {
    Board b;
    std::vector<Unmodelled> reported;
    b.bus().on_unmodelled = [&](const Unmodelled& u) { reported.push_back(u); };
    b.advance_to(77);
    const uint32_t outside[] = {
        m::PERIPH_BASE,                // no block there
        g::GPIOA_BASE + g::BLOCK_SIZE, // just past GPIOA
        m::uart::UART0_BASE - 4,       // just before UART0
        m::SCS_BASE + 0x10,            // SysTick: absent on this part
        m::SRAM_BASE,                  // memory is not the board's
    };
    for (const uint32_t addr : outside) {
        EXPECT_FALSE(b.bus().claims(addr)) << std::hex << addr;
        EXPECT_EQ(b.bus().read(addr), 0u);
        b.bus().write(addr, 5);
    }
    ASSERT_EQ(b.bus().unclaimed().size(), 2 * std::size(outside));
    ASSERT_EQ(reported.size(), b.bus().unclaimed().size());
    EXPECT_EQ(reported[1].why, "no block claims the address");
    const BusAccess& w = b.bus().unclaimed()[1];
    EXPECT_EQ(w.cycle, 77u);
    EXPECT_EQ(w.addr, m::PERIPH_BASE);
    EXPECT_TRUE(w.write);
    EXPECT_EQ(w.value, 5u);

    // Inside a claimed block neither an unknown offset nor a misaligned word is
    // unclaimed: both are refused all the same (see BoardStrict).
    power_on(b, g::GPIOA_BASE);
    const size_t before = b.bus().unclaimed().size();
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::BLOCK_SIZE - 4), 0u);
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::DOUT31_0 + 2, 4), 0u);
    EXPECT_EQ(b.bus().unclaimed().size(), before);
    EXPECT_EQ(reported.size(), before + 2);
}

TEST(BoardBus, NarrowAccessesUseTheirByteLanes) {
    Board b;
    power_on(b, g::GPIOA_BASE);
    b.bus().write(g::GPIOA_BASE + g::DOUT31_0, 0x11223344);
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::DOUT31_0 + 1, 1), 0x33u);
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::DOUT31_0 + 2, 2), 0x1122u);
    b.bus().write(g::GPIOA_BASE + g::DOUT31_0 + 2, 0xAB, 1);
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::DOUT31_0), 0x11AB3344u);
    b.bus().write(g::GPIOA_BASE + g::DOUT31_0, 0xBEEF, 2);
    EXPECT_EQ(b.bus().read(g::GPIOA_BASE + g::DOUT31_0), 0x11ABBEEFu);
}

// Tests inject hardware events from on_access: the access sees their effect.
TEST(BoardBus, OnAccessRunsBeforeTheAccess) {
    Board b;
    start_timer(b, {});
    std::vector<BusAccess> seen;
    b.bus().on_access = [&](const BusAccess& a) {
        seen.push_back(a);
        if (a.addr == m::timer::TIMG14_BASE + m::cpu_int::RIS) b.timer_raise(m::timer::INT_ZERO);
    };
    EXPECT_EQ(timer_read(b, m::cpu_int::RIS), m::timer::INT_ZERO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].write);
    EXPECT_EQ(seen[0].size, 4u);
}

TEST(BoardGpio, OutputRegistersDriveTheMotorLines) {
    Board b;
    const uint32_t base = g::GPIOA_BASE;
    const MotorLines undriven{Level::Z, Level::Z, Level::Z};
    ASSERT_EQ(b.trace().rows().size(), 1u);
    EXPECT_EQ(b.trace().rows()[0].cycle, 0u);
    EXPECT_EQ(b.trace().rows()[0].lines, undriven);

    power_on(b, base);
    b.advance_to(100);
    b.bus().write(base + g::DOUTSET31_0, MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN);
    EXPECT_EQ(b.trace().rows().size(), 1u) << "no driver on yet: still Z";
    b.bus().write(base + g::DOESET31_0, MOTOR_PINS_ALL);
    EXPECT_EQ(b.gpioa().level(2), Level::High);
    EXPECT_EQ(b.bus().read(base + g::DIN31_0), MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN);
    b.advance_to(200);
    b.bus().write(base + g::DOUTTGL31_0, MOTOR_PIN_OPEN | MOTOR_PIN_CLOSE);
    b.advance_to(300);
    b.bus().write(base + g::DOUTCLR31_0, MOTOR_PINS_ALL);
    EXPECT_THROW(b.bus().read(base + g::DOUTSET31_0), UnmodelledAccess)
        << "set/clear registers are write-only: a read is refused";
    b.advance_to(400);
    b.bus().write(base + g::DOECLR31_0, MOTOR_PIN_CLOSE);
    b.advance_to(500);
    power_off(b, base);

    const std::vector<TraceRow> expected = {
        {0, undriven},
        {100, {Level::High, Level::High, Level::Low}},
        {200, {Level::High, Level::Low, Level::High}},
        {300, {Level::Low, Level::Low, Level::Low}},
        {400, {Level::Low, Level::Low, Level::Z}},
        {500, undriven},
    };
    const auto& rows = b.trace().rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].cycle, expected[i].cycle) << "row " << i;
        EXPECT_EQ(rows[i].lines, expected[i].lines) << "row " << i;
    }
    EXPECT_FALSE(b.trace().first_violation().has_value());
}

TEST(BoardSystem, ClockPinMuxAndBrownOutViews) {
    Board b;
    EXPECT_EQ(b.sysctl().mclk_hz(), 24'000'000u);
    set_clock(b, m::sysctl::SYSOSCCFG_FREQ_4M, 3);
    EXPECT_EQ(b.sysctl().mclk_hz(), 1'000'000u);
    EXPECT_EQ(b.cpu_cycle_length(), 24u);
    b.bus().write(m::sysctl::BASE + m::sysctl::BORTHRESHOLD, 2);
    EXPECT_EQ(b.sysctl().bor_level(), 2u);

    b.bus().write(m::iomux::BASE + m::iomux::pincm_offset(18), RX_PIN_WORD);
    EXPECT_EQ(b.iomux().pincm(18), RX_PIN_WORD);
    EXPECT_EQ(b.bus().read(m::iomux::BASE + m::iomux::pincm_offset(18)), RX_PIN_WORD);
    EXPECT_EQ(b.iomux().pincm(17), 0u);
    b.bus().on_unmodelled = [](const Unmodelled&) {};
    EXPECT_EQ(b.bus().read(m::iomux::BASE), 0u) << "no PINCM0";
    ASSERT_EQ(b.bus().unmodelled().size(), 1u);
    EXPECT_EQ(b.bus().unmodelled()[0].reg, "IOMUX+0x0");
}

} // namespace
} // namespace keldra::board::test

namespace keldra::board::test {
namespace {

// Strict access, on every kind of block: what the bus refuses, under which
// register name and why; and what the rest of the access did. why "" is an
// access that must pass.
TEST(BoardStrict, RefusedAccessesNameTheRegisterAndWhy) {
    namespace u = m::uart;
    namespace t = m::timer;
    namespace ci = m::cpu_int;
    const uint32_t UART = u::UART0_BASE, TIMER = t::TIMG14_BASE, GPIO = m::gpio::GPIOA_BASE;
    const uint32_t PINCM19 = m::iomux::BASE + m::iomux::pincm_offset(18);
    const struct {
        uint32_t addr;
        bool write;
        uint32_t value;
        unsigned size;
        const char* reg;
        const char* why;
        uint32_t reads_back; // what `addr` reads afterwards (a word)
    } cases[] = {
        {GPIO + 0x1000, false, 0, 4, "GPIOA+0x1000", "no register at this offset", 0},
        {GPIO + 0x1204, true, 1, 4, "GPIOA.DOUT3_0..DOUT31_28[1]", "register not modelled", 0},
        {GPIO + m::gpio::DIN31_0, true, 4, 4, "GPIOA.DIN31_0", "sets read-only bits 0x00000004", 0},
        {GPIO + ci::IMASK, true, 1, 4, "GPIOA.IMASK", "register not modelled", 0},
        {GPIO + m::gprcm::PWREN, true, 0, 4, "GPIOA.PWREN", "write without its key 0x26000000", 1},
        {PINCM19, true, RX_PIN_WORD | 1u << 6, 4, "IOMUX.PINCM19", "sets reserved bits 0x00000040",
         RX_PIN_WORD},
        {PINCM19, true, m::iomux::WAKESTAT, 4, "IOMUX.PINCM19", "sets read-only bits 0x00002000",
         0},
        {m::iomux::BASE + 0x78, true, 1, 4, "IOMUX+0x78", "no register at this offset", 0},
        {m::sysctl::BASE + m::sysctl::MCLKCFG, true, 0x11, 4, "SYSCTL.MCLKCFG",
         "sets reserved bits 0x00000010", 1},
        {m::sysctl::BASE + 0x1000, false, 0, 4, "SYSCTL+0x1000", "no register at this offset", 0},
        {TIMER + t::CTRCTL, true, 0x42, 4, "TIMG14.CTRCTL", "sets reserved bits 0x00000040", 2},
        {TIMER + t::CPS, true, 0x1FF, 4, "TIMG14.CPS", "sets reserved bits 0x00000100", 0xFF},
        {TIMER + ci::RIS, true, 1, 4, "TIMG14.RIS", "sets read-only bits 0x00000001", 0},
        {TIMER + m::gprcm::RSTCTL, true, 1, 4, "TIMG14.RSTCTL", "write without its key 0xb1000000",
         0},
        {TIMER + 0x1FF0, true, 1, 4, "TIMG14+0x1ff0", "no register at this offset", 0},
        {UART + u::STAT, true, u::STAT_RXFE, 4, "UART0.STAT", "sets read-only bits 0x00000004",
         u::STAT_RXFE | u::STAT_TXFE},
        {UART + u::IBRD, true, 0x10027, 4, "UART0.IBRD", "sets reserved bits 0x00010000", 0x27},
        {UART + u::TXDATA, true, 0x41, 4, "UART0.TXDATA", "register not modelled", 0},
        {UART + 0x1FF0, true, 1, 4, "UART0+0x1ff0", "no register at this offset", 0},
        {UART + ci::IIDX, true, 1, 4, "UART0.IIDX", "sets read-only bits 0x00000001", 0},
        {UART + m::gprcm::PWREN, true, 0, 1, "UART0.PWREN", "write without its key 0x26000000", 1},
        {UART + u::CTL0 + 2, false, 0, 4, "UART0", "misaligned 4-byte access", 0},
        {m::nvic::ISER + 4, true, 1, 4, "NVIC+0x4", "no register at this offset", 0},
        {m::nvic::IPR0, true, 0xFFFFFFFF, 4, "", "", 0xC0C0C0C0}, // RAZ/WI bits are no fault
        {m::scb::VTOR, true, 0x20000000, 4, "SCB.VTOR", "register not modelled", 0},
        {m::scb::SCR, true, 1, 4, "SCB.SCR", "sets reserved bits 0x00000001", 0},
        {0x40500000, true, 1, 4, "0x40500000", "no block claims the address", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reg) + (c.write ? " write" : " read"));
        Board b;
        std::vector<Unmodelled> refused;
        for (const uint32_t base : {GPIO, TIMER, UART})
            power_on(b, base);
        b.bus().on_unmodelled = [&](const Unmodelled& r) { refused.push_back(r); };
        if (c.write)
            b.bus().write(c.addr, c.value, c.size);
        else
            EXPECT_EQ(b.bus().read(c.addr, c.size), 0u);
        if (*c.why == 0) {
            EXPECT_TRUE(refused.empty());
        } else {
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].reg, c.reg);
            EXPECT_EQ(refused[0].why, c.why);
            EXPECT_EQ(refused[0].access.addr, c.addr);
            EXPECT_EQ(b.bus().unmodelled().size(), 1u);
        }
        refused.clear();
        if (b.bus().claims(c.addr & ~3u) && c.addr % 4 == 0) {
            EXPECT_EQ(b.bus().read(c.addr), c.reads_back);
        }
    }
    // Without a handler a refusal throws, so that no test runs past one.
    Board quiet;
    EXPECT_THROW(quiet.bus().write(UART + 0x1FF0, 1), UnmodelledAccess);
}

} // namespace
} // namespace keldra::board::test
