// SPDX-License-Identifier: MIT
#include "board.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace keldra::board {
namespace {

constexpr Level L = Level::Low, H = Level::High, Z = Level::Z;

struct InvariantCase {
    MotorLines lines;
    const char* what; // nullptr: allowed
};

class BoardTraceInvariant : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(BoardTraceInvariant, FlagsTheFirstBadInstant) {
    const InvariantCase& c = GetParam();
    MotorTrace t;
    t.record(0, {Z, Z, Z});
    t.record(50, {H, L, L});
    t.record(100, c.lines);
    t.record(150, {L, H, H}); // bad in every way, but not the first
    ASSERT_TRUE(t.first_violation().has_value());
    if (c.what == nullptr) {
        EXPECT_EQ(t.first_violation()->cycle, 150u);
    } else {
        EXPECT_EQ(t.first_violation()->cycle, 100u);
        EXPECT_EQ(t.first_violation()->what, c.what);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BoardTraceInvariant,
    ::testing::Values(InvariantCase{{H, H, L}, nullptr}, InvariantCase{{H, L, H}, nullptr},
                      InvariantCase{{Z, L, Z}, nullptr}, InvariantCase{{L, Z, Z}, nullptr},
                      InvariantCase{{H, H, H}, "open and close high together"},
                      InvariantCase{{L, H, L}, "open high while enable is not high"},
                      InvariantCase{{Z, H, L}, "open high while enable is not high"},
                      InvariantCase{{L, L, H}, "close high while enable is not high"},
                      InvariantCase{{Z, Z, H}, "close high while enable is not high"}),
    [](const auto& info) {
        const MotorLines& l = info.param.lines;
        return std::string("enable") + level_char(l.enable) + "_open" + level_char(l.open) +
               "_close" + level_char(l.close);
    });

TEST(BoardTrace, RowsOnlyOnChangesAndLevelsInForce) {
    MotorTrace t;
    t.record(0, {Z, Z, Z});
    t.record(10, {Z, Z, Z});
    t.record(20, {L, L, L});
    t.record(20, {H, L, L}); // two writes in the same cycle: both rows kept
    t.record(30, {H, L, L});
    ASSERT_EQ(t.rows().size(), 3u);
    EXPECT_EQ(t.at(19), (MotorLines{Z, Z, Z}));
    EXPECT_EQ(t.at(20), (MotorLines{H, L, L}));
    EXPECT_EQ(t.at(1'000'000), (MotorLines{H, L, L}));
}

TEST(BoardTrace, CsvHasExactTimes) {
    MotorTrace t;
    t.record(0, {Z, Z, Z});
    t.record(1, {L, L, L});
    t.record(24'000'001, {H, Z, L});
    std::ostringstream out;
    t.write_csv(out);
    EXPECT_EQ(out.str(), "cycle,time_s,enable,open,close\n"
                         "0,0.000000000,Z,Z,Z\n"
                         "1,0.000000042,0,0,0\n"
                         "24000001,1.000000042,1,Z,0\n");
}

// Reads back a VCD: variable names by id, and each timestamp's changes.
struct Vcd {
    std::string timescale;
    std::map<char, std::string> names;
    std::vector<std::pair<uint64_t, std::map<std::string, char>>> steps;
};

Vcd parse_vcd(const std::string& text) {
    Vcd v;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        if (tok == "$timescale") {
            in >> v.timescale;
        } else if (tok == "$var") {
            std::string type, width, id, name;
            in >> type >> width >> id >> name;
            EXPECT_EQ(type, "wire");
            EXPECT_EQ(width, "1");
            v.names[id[0]] = name;
        } else if (tok[0] == '#') {
            v.steps.push_back({std::stoull(tok.substr(1)), {}});
        } else if (tok.size() == 2 && std::string("01zx").find(tok[0]) != std::string::npos) {
            EXPECT_FALSE(v.steps.empty()) << "a value before the first timestamp";
            if (!v.steps.empty()) v.steps.back().second[v.names.at(tok[1])] = tok[0];
        }
    }
    return v;
}

TEST(BoardTrace, VcdHoldsTheMotorLinesAndTheReceiveLine) {
    MotorTrace t;
    t.record(0, {Z, Z, Z});
    t.record(240, {L, L, L});
    t.record(480, {H, H, L});
    t.record(5'000'000, {L, L, L}); // after the end: left out
    Sender rx;
    rx.send(2400, std::vector<uint8_t>{0xFE}); // start bit, bit 0 low, then high
    std::ostringstream out;
    waveform::write_vcd(out, t, rx.edges(), 24'000);

    const Vcd v = parse_vcd(out.str());
    EXPECT_EQ(v.timescale, "1ns");
    std::vector<std::string> names;
    for (const auto& [id, name] : v.names)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"motor_close", "motor_enable", "motor_open", "uart0_rx"}));
    ASSERT_GE(v.steps.size(), 2u);
    for (size_t i = 1; i < v.steps.size(); ++i) {
        EXPECT_LT(v.steps[i - 1].first, v.steps[i].first) << "timestamps increase";
    }
    using Changes = std::map<std::string, char>;
    EXPECT_EQ(v.steps[0].first, 0u);
    EXPECT_EQ(
        v.steps[0].second,
        (Changes{
            {"motor_enable", 'z'}, {"motor_open", 'z'}, {"motor_close", 'z'}, {"uart0_rx", '1'}}));
    // 240 cycles = 10 us; the start bit at 100 us; bit 1 rises 2 bits (52.08 us) later.
    const std::vector<std::pair<uint64_t, Changes>> rest = {
        {10'000, {{"motor_enable", '0'}, {"motor_open", '0'}, {"motor_close", '0'}}},
        {20'000, {{"motor_enable", '1'}, {"motor_open", '1'}}},
        {100'000, {{"uart0_rx", '0'}}},
        {152'083, {{"uart0_rx", '1'}}},
        {1'000'000, {}}, // the end
    };
    EXPECT_EQ(std::vector(v.steps.begin() + 1, v.steps.end()), rest);
}

} // namespace
} // namespace keldra::board
