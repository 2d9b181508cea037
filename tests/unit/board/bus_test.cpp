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

TEST_P(BoardPower, UnpoweredBlockIgnoresWritesAndReadsZero) {
    const BlockReg& r = GetParam();
    Board b;
    b.write(r.base + r.reg, 0x2A);
    power_on(b, r.base);
    EXPECT_EQ(b.read(r.base + r.reg), 0u) << "the write while unpowered was lost";
    b.write(r.base + r.reg, 0x2A);
    EXPECT_EQ(b.read(r.base + r.reg), 0x2Au);
    power_off(b, r.base);
    EXPECT_EQ(b.read(r.base + r.reg), 0u);
    EXPECT_EQ(b.read(r.base + gp::PWREN), 0u);
    power_on(b, r.base);
    EXPECT_EQ(b.read(r.base + r.reg), 0u) << "power-off returned the block to reset";
}

TEST_P(BoardPower, PowerNeedsTheKey) {
    const BlockReg& r = GetParam();
    Board b;
    b.on_unmodelled = [](const Unmodelled&) {}; // a keyless write is refused and recorded
    b.write(r.base + gp::PWREN, gp::PWREN_ENABLE);
    EXPECT_EQ(b.read(r.base + gp::PWREN), 0u);
    power_on(b, r.base);
    EXPECT_EQ(b.read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    b.write(r.base + gp::PWREN, 0); // no key: stays on
    EXPECT_EQ(b.read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    EXPECT_EQ(b.unmodelled().size(), 2u);
}

TEST_P(BoardPower, ResetRestoresRegistersAndSetsTheStickyFlag) {
    const BlockReg& r = GetParam();
    Board b;
    b.on_unmodelled = [](const Unmodelled&) {}; // the keyless reset below
    power_on(b, r.base);
    b.write(r.base + r.reg, 0x2A);
    b.write(r.base + gp::RSTCTL, gp::RSTCTL_RESETASSERT); // no key
    EXPECT_EQ(b.read(r.base + r.reg), 0x2Au);
    EXPECT_EQ(b.read(r.base + gp::STAT), 0u);

    b.write(r.base + gp::RSTCTL, gp::RSTCTL_KEY | gp::RSTCTL_RESETASSERT);
    EXPECT_EQ(b.read(r.base + r.reg), 0u);
    EXPECT_EQ(b.read(r.base + gp::STAT), gp::STAT_RESETSTKY);
    EXPECT_EQ(b.read(r.base + gp::PWREN), gp::PWREN_ENABLE);
    b.write(r.base + gp::RSTCTL, gp::RSTCTL_KEY | gp::RSTCTL_RESETSTKYCLR);
    EXPECT_EQ(b.read(r.base + gp::STAT), 0u);
    // The firmware's reset writes both: the new reset's flag stands.
    b.write(r.base + gp::RSTCTL, gp::RSTCTL_KEY | gp::RSTCTL_RESETSTKYCLR | gp::RSTCTL_RESETASSERT);
    EXPECT_EQ(b.read(r.base + gp::STAT), gp::STAT_RESETSTKY);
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
    b.on_unmodelled = [&](const Unmodelled& u) { reported.push_back(u); };
    b.advance_to(77);
    const uint32_t outside[] = {
        m::PERIPH_BASE,                // no block there
        g::GPIOA_BASE + g::BLOCK_SIZE, // just past GPIOA
        m::uart::UART0_BASE - 4,       // just before UART0
        m::SCS_BASE + 0x10,            // SysTick: absent on this part
        m::SRAM_BASE,                  // memory is not the board's
    };
    for (const uint32_t addr : outside) {
        EXPECT_FALSE(b.claims(addr)) << std::hex << addr;
        EXPECT_EQ(b.read(addr), 0u);
        b.write(addr, 5);
    }
    ASSERT_EQ(b.unclaimed().size(), 2 * std::size(outside));
    ASSERT_EQ(reported.size(), b.unclaimed().size());
    EXPECT_EQ(reported[1].why, "no block claims the address");
    const BusAccess& w = b.unclaimed()[1];
    EXPECT_EQ(w.cycle, 77u);
    EXPECT_EQ(w.addr, m::PERIPH_BASE);
    EXPECT_TRUE(w.write);
    EXPECT_EQ(w.value, 5u);

    // Inside a claimed block neither an unknown offset nor a misaligned word is
    // unclaimed: both are refused all the same (see BoardStrict).
    power_on(b, g::GPIOA_BASE);
    const size_t before = b.unclaimed().size();
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::BLOCK_SIZE - 4), 0u);
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::DOUT31_0 + 2, 4), 0u);
    EXPECT_EQ(b.unclaimed().size(), before);
    EXPECT_EQ(reported.size(), before + 2);
}

TEST(BoardBus, NarrowAccessesUseTheirByteLanes) {
    Board b;
    power_on(b, g::GPIOA_BASE);
    b.write(g::GPIOA_BASE + g::DOUT31_0, 0x11223344);
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::DOUT31_0 + 1, 1), 0x33u);
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::DOUT31_0 + 2, 2), 0x1122u);
    b.write(g::GPIOA_BASE + g::DOUT31_0 + 2, 0xAB, 1);
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::DOUT31_0), 0x11AB3344u);
    b.write(g::GPIOA_BASE + g::DOUT31_0, 0xBEEF, 2);
    EXPECT_EQ(b.read(g::GPIOA_BASE + g::DOUT31_0), 0x11ABBEEFu);
}

// Tests inject hardware events from on_access: the access sees their effect.
TEST(BoardBus, OnAccessRunsBeforeTheAccess) {
    Board b;
    start_timer(b, {});
    std::vector<BusAccess> seen;
    b.on_access = [&](const BusAccess& a) {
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
    b.write(base + g::DOUTSET31_0, MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN);
    EXPECT_EQ(b.trace().rows().size(), 1u) << "no driver on yet: still Z";
    b.write(base + g::DOESET31_0, MOTOR_PINS_ALL);
    EXPECT_EQ(b.gpioa().level(2), Level::High);
    EXPECT_EQ(b.read(base + g::DIN31_0), MOTOR_PIN_ENABLE | MOTOR_PIN_OPEN);
    b.advance_to(200);
    b.write(base + g::DOUTTGL31_0, MOTOR_PIN_OPEN | MOTOR_PIN_CLOSE);
    b.advance_to(300);
    b.write(base + g::DOUTCLR31_0, MOTOR_PINS_ALL);
    EXPECT_EQ(b.read(base + g::DOUTSET31_0), 0u) << "set/clear registers are write-only";
    b.advance_to(400);
    b.write(base + g::DOECLR31_0, MOTOR_PIN_CLOSE);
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
    EXPECT_EQ(b.mclk_hz(), 24'000'000u);
    set_clock(b, m::sysctl::SYSOSCCFG_FREQ_4M, 3);
    EXPECT_EQ(b.mclk_hz(), 1'000'000u);
    EXPECT_EQ(b.cpu_cycle_length(), 24u);
    b.write(m::sysctl::BASE + m::sysctl::BORTHRESHOLD, 2);
    EXPECT_EQ(b.bor_level(), 2u);

    b.write(m::iomux::BASE + m::iomux::pincm_offset(18), RX_PIN_WORD);
    EXPECT_EQ(b.pincm(18), RX_PIN_WORD);
    EXPECT_EQ(b.read(m::iomux::BASE + m::iomux::pincm_offset(18)), RX_PIN_WORD);
    EXPECT_EQ(b.pincm(17), 0u);
    b.on_unmodelled = [](const Unmodelled&) {};
    EXPECT_EQ(b.read(m::iomux::BASE), 0u) << "no PINCM0";
    ASSERT_EQ(b.unmodelled().size(), 1u);
    EXPECT_EQ(b.unmodelled()[0].reg, "IOMUX+0x0");
}

} // namespace
} // namespace keldra::board::test
