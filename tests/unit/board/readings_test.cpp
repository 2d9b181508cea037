// SPDX-License-Identifier: MIT
// The readings a bring-up can change: the interrupt index values, LINC0 through
// ISET, and the key-value text that sets one.
#include "board_setup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace keldra::board::test {
namespace {

namespace u = m::uart;
namespace ci = m::cpu_int;

// The index values a bring-up reading can change, and whether a software write
// of LINC0 to ISET raises it (the probe's own event): events raised through ISET,
// then IIDX read until 0.
TEST(BoardReadings, InterruptIndexValuesAndLinc0RaisedThroughIset) {
    const struct {
        const char* reading; // "" for the defaults
        bool uart;
        uint32_t iset;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"", true, u::INT_LINC0 | u::INT_RX, {8, 11, 0}},
        {"uart-rx-iidx=5", true, u::INT_LINC0 | u::INT_RX, {8, 5, 0}},
        {"uart-iset-linc0=off", true, u::INT_LINC0 | u::INT_RX, {11, 0}},
        {"", false, m::timer::INT_ZERO | m::timer::INT_LOAD, {1, 2, 0}},
        {"timer-zero-iidx=3", false, m::timer::INT_ZERO | m::timer::INT_LOAD, {3, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reading) + (c.uart ? " UART" : " timer"));
        Readings r;
        if (*c.reading) r.set(c.reading);
        Board b(r);
        const uint32_t base = c.uart ? u::UART0_BASE : m::timer::TIMG14_BASE;
        power_on(b, base);
        b.bus().write(base + ci::IMASK, c.iset);
        b.bus().write(base + ci::ISET, c.iset);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.indices.size(); ++i)
            got.push_back(b.bus().read(base + ci::IIDX));
        EXPECT_EQ(got, c.indices);
    }
}

TEST(BoardReadings, KeyValueTextSetsOneReadingOrSaysWhatIsWrong) {
    const struct {
        const char* text;
        const char* error; // part of the message; nullptr when it reads
        Readings expect;
    } cases[] = {
        {"rx-early-level=2", nullptr, {.rx_early_level = 2}},
        {"rx-early-level=off", nullptr, {}},
        {"rx-timeout-from=start-bit",
         nullptr,
         {.rx_timeout_from = Readings::TimeoutFrom::StartBit}},
        {"overrun-loses=incoming", nullptr, {.overrun_loses = Readings::OverrunLoses::Incoming}},
        {"uart-rx-iidx=255", nullptr, {.uart_rx_iidx = 255}},
        {"timer-zero-iidx=7", nullptr, {.timer_zero_iidx = 7}},
        {"uart-iset-linc0=off", nullptr, {.uart_iset_linc0 = false}},
        {"iclr-keeps-present=off", nullptr, {.iclr_keeps_present = false}},
        {"rx-early-level=3", "expected rx-early-level=off|1|2", {}},
        {"uart-rx-iidx=0", "from 1 to 255", {}},
        {"uart-rx-iidx=1x", "from 1 to 255", {}},
        {"timer-zero-iidx=", "from 1 to 255", {}},
        {"fifo-depth=8", "key 'fifo-depth'", {}},
        {"overrun-loses", "expected KEY=VALUE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Readings r;
        if (!c.error) {
            r.set(c.text);
            EXPECT_TRUE(r == c.expect);
            continue;
        }
        try {
            r.set(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
        EXPECT_TRUE(r == Readings{}) << "a bad reading changes nothing";
    }
}

} // namespace
} // namespace keldra::board::test
