// SPDX-License-Identifier: MIT
// keldra-sim --coverage: the tracefile of an image whose counts are written in
// its source, its merge with lcov and rendering with genhtml, and runs of the
// real image that counting leaves as they were.
#include "support/emulated_board.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace keldra::systest {
namespace {

// One source file's record of a tracefile.
struct Record {
    std::map<unsigned, std::string> lines;                       // DA: line, count
    std::map<std::string, std::string> branches;                 // "line,block,branch": taken
    std::map<std::string, std::pair<unsigned, std::string>> fns; // name: FN line, FNDA count
    std::map<std::string, std::string> summary;                  // LF, LH, FNF, ...
};

std::map<std::string, Record> parse_lcov(const std::string& text) {
    std::map<std::string, Record> out;
    std::istringstream in(text);
    std::string line;
    Record* r = nullptr;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (key == "SF") r = &out[value];
        if (!r || colon == std::string::npos) continue;
        const auto comma = value.find(',');
        if (key == "DA") r->lines[unsigned(std::stoul(value))] = value.substr(comma + 1);
        if (key == "BRDA") {
            const auto last = value.rfind(',');
            r->branches[value.substr(0, last)] = value.substr(last + 1);
        }
        if (key == "FN") r->fns[value.substr(comma + 1)].first = unsigned(std::stoul(value));
        if (key == "FNDA") r->fns[value.substr(comma + 1)].second = value.substr(0, comma);
        if (key == "LF" || key == "LH" || key == "FNF" || key == "FNH" || key == "BRF" ||
            key == "BRH")
            r->summary[key] = value;
    }
    return out;
}

Record record_of(const std::map<std::string, Record>& info, const std::string& file) {
    for (const auto& [path, r] : info)
        if (std::filesystem::path(path).filename() == file) return r;
    throw std::runtime_error("no record of " + file);
}

// What coverage.S says of itself: per line, "runs N" and for a branch "taken
// T, not taken F" (T, F a count or '-').
struct Expected {
    std::map<unsigned, std::string> runs;
    std::map<unsigned, std::pair<std::string, std::string>> branches;
};

Expected expected_of(const std::string& source) {
    Expected e;
    std::istringstream in(slurp(source));
    std::string line;
    const std::regex runs(R"(@ runs (\d+))"), branch(R"(taken ([\d-]+), not taken ([\d-]+))");
    for (unsigned n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, runs)) e.runs[n] = m[1];
        if (std::regex_search(line, m, branch)) e.branches[n] = {m[1], m[2]};
    }
    return e;
}

// Times two, for a merge of two equal runs ('-' stays).
std::string twice(const std::string& count) {
    return count == "-" ? count : std::to_string(2 * std::stoull(count));
}

class Coverage : public ::testing::Test {
  protected:
    // The runs here are compared with and without counting: not with the
    // counting scripts/coverage.sh asks every run for.
    void SetUp() override { unsetenv(emulator::COVERAGE_DIR_VARIABLE); }
    std::string scratch(const std::string& name) const { return temp_path("coverage-" + name); }
    Finished sim(const std::vector<std::string>& args, const std::string& name) const {
        std::vector<std::string> all{KELDRA_SIM, "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(all, scratch(name));
    }
    const std::string image = test_image("coverage");
};

TEST_F(Coverage, TracefileGivesTheCountsTheSourceStates) {
    const std::string info = scratch("known.info");
    const Finished f = sim({"--until", "1ms", "--coverage", info, image}, "known");
    ASSERT_EQ(f.status, 0) << f.err;
    const std::string text = slurp(info);
    EXPECT_EQ(text.rfind("TN:\n", 0), 0u);
    const Record r = record_of(parse_lcov(text), "coverage.S");
    const Expected e = expected_of(KELDRA_COVERAGE_SOURCE);

    std::map<unsigned, std::string> lines_want = e.runs;
    EXPECT_EQ(r.lines, lines_want);
    std::map<std::string, std::string> branches_want;
    for (const auto& [line, outcome] : e.branches) {
        branches_want[std::to_string(line) + ",0,0"] = outcome.first;
        branches_want[std::to_string(line) + ",0,1"] = outcome.second;
    }
    EXPECT_EQ(r.branches, branches_want);
    // Each function at its first instruction's line, with the times it was entered.
    const auto line_of = [&](const std::string& text_on_line) {
        std::istringstream in(slurp(KELDRA_COVERAGE_SOURCE));
        std::string l;
        for (unsigned n = 1; std::getline(in, l); ++n)
            if (l.find(text_on_line) != std::string::npos) return n;
        return 0u;
    };
    const std::map<std::string, std::pair<unsigned, std::string>> fns_want{
        {"counted", {line_of("adds r2, #1"), "5"}},
        {"never", {line_of("cmp r3, #0"), "0"}},
        {"reset", {line_of("movs r0, #5"), "1"}}};
    EXPECT_EQ(r.fns, fns_want);
    unsigned hit = 0;
    for (const auto& [line, n] : lines_want)
        hit += n != "0";
    const std::map<std::string, std::string> summary_want{{"LF", std::to_string(lines_want.size())},
                                                          {"LH", std::to_string(hit)},
                                                          {"FNF", "3"},
                                                          {"FNH", "2"},
                                                          {"BRF", "6"},
                                                          {"BRH", "4"}};
    EXPECT_EQ(r.summary, summary_want);
}

TEST_F(Coverage, TwoRunsMergeToTheSumsAndRender) {
    const std::string a = scratch("a.info"), b = scratch("b.info"), merged = scratch("m.info");
    for (const std::string& out : {a, b})
        ASSERT_EQ(sim({"--until", "1ms", "--coverage", out, image}, "run").status, 0);
    const Finished m = run_program(
        {KELDRA_LCOV, "--rc", "lcov_branch_coverage=1", "-q", "-a", a, "-a", b, "-o", merged},
        scratch("lcov"));
    ASSERT_EQ(m.status, 0) << m.err;
    const Record one = record_of(parse_lcov(slurp(a)), "coverage.S");
    const Record sum = record_of(parse_lcov(slurp(merged)), "coverage.S");
    Record want = one;
    for (auto& [line, n] : want.lines)
        n = twice(n);
    for (auto& [key, n] : want.branches)
        n = twice(n);
    for (auto& [name, fn] : want.fns)
        fn.second = twice(fn.second);
    EXPECT_EQ(sum.lines, want.lines);
    EXPECT_EQ(sum.branches, want.branches);
    EXPECT_EQ(sum.fns, want.fns);
    EXPECT_EQ(sum.summary, one.summary);

    const std::string html = scratch("html");
    const Finished g =
        run_program({KELDRA_GENHTML, "--rc", "genhtml_branch_coverage=1", "-q", "-o", html, merged},
                    scratch("genhtml"));
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(std::filesystem::exists(html + "/index.html"));
    std::filesystem::remove_all(html);
}

// The demo's frames: an accepted open-then-close and a rejected one.
std::vector<std::string> demo() {
    return {"--until", "10s", "--send", "3s:02A5C301", "--send", "5s:00000000", KELDRA_IMAGE_ELF};
}

TEST_F(Coverage, CountingLeavesTheRunAsItWas) {
    std::vector<std::string> plain{"--trace", scratch("plain.csv"), "--json",
                                   scratch("plain.json")};
    std::vector<std::string> counted{"--trace",    scratch("counted.csv"),
                                     "--json",     scratch("counted.json"),
                                     "--coverage", scratch("real.info")};
    for (auto* args : {&plain, &counted})
        for (const std::string& a : demo())
            args->push_back(a);
    ASSERT_EQ(sim(plain, "plain").status, 0);
    const Finished c = sim(counted, "counted");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(slurp(scratch("plain.csv")), slurp(scratch("counted.csv")));
    EXPECT_EQ(slurp(scratch("plain.json")), slurp(scratch("counted.json")));
    EXPECT_NE(slurp(scratch("real.info")).find("empty.cpp"), std::string::npos);
}

// Every instruction counted once per run, however the clock charged it: per
// block with delay loops skipped or run pass by pass, or per instruction.
TEST_F(Coverage, CountsDoNotDependOnHowTheClockCharges) {
    const auto counts = [](emulator::Options o) {
        o.coverage = true;
        EmulatedBoard b(KELDRA_IMAGE_ELF, o);
        const std::vector<uint8_t> frame{0x02, 0xA5, 0xC3, 0x01}, stray{0x02};
        b.board.sender().send(seconds(3), frame);
        b.board.sender().send(ms(3100), stray); // a partial frame the silence drops
        EXPECT_EQ(b.run_until(seconds(6)), emulator::Outcome::ReachedUntil);
        const emulator::ExecutionCounts c = b.emu.coverage();
        uint64_t all = 0;
        for (const auto& [addr, n] : c.executed)
            all += n;
        EXPECT_EQ(all, b.emu.stats().instructions);
        return c;
    };
    emulator::Options run_loops, per_insn;
    run_loops.skip_delay_loops = false;
    per_insn.charging = emulator::Charging::PerInstruction;
    const emulator::ExecutionCounts skipped = counts({});
    ASSERT_FALSE(skipped.branches.empty());
    for (const emulator::Options& o : {run_loops, per_insn}) {
        const emulator::ExecutionCounts c = counts(o);
        EXPECT_EQ(c.executed, skipped.executed);
        ASSERT_EQ(c.branches.size(), skipped.branches.size());
        for (const auto& [addr, b] : skipped.branches) {
            EXPECT_EQ(c.branches.at(addr).taken, b.taken) << std::hex << addr;
            EXPECT_EQ(c.branches.at(addr).not_taken, b.not_taken) << std::hex << addr;
        }
    }
}

TEST_F(Coverage, RefusedWhereAnOutputIs) {
    const std::string before = slurp(image);
    const std::string trace = scratch("refused.csv");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--coverage", "", image},
          std::vector<std::string>{"--coverage", image, image},
          std::vector<std::string>{"--trace", trace, "--coverage", trace, image}}) {
        const Finished f = sim(args, "refused");
        EXPECT_EQ(f.status, 2) << args[1];
        EXPECT_EQ(count_lines(f.err), 1u) << f.err;
    }
    EXPECT_EQ(slurp(image), before);
    EXPECT_FALSE(std::filesystem::exists(trace));
}

} // namespace
} // namespace keldra::systest
