// SPDX-License-Identifier: MIT
// keldra-sim --save-state and --load-state: a run split in two at a saved
// state gives what the whole run gives after the cut, and a state that does
// not belong is refused with one line, nothing written.
#include "support/emulated_board.hpp"
#include "support/process.hpp"

#include "check_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace keldra::systest {
namespace {

Finished keldra_sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KELDRA_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, temp_path("sim"));
}

std::string accepted(unsigned action) {
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, "%02X%06X", action, unsigned(KELDRA_CHECK_COMPARATOR) + 1);
    return hex;
}

struct Send {
    double at_s;
    std::string hex;
};

std::vector<std::string> send_args(const std::vector<Send>& sends, double from_s, double to_s) {
    std::vector<std::string> out;
    for (const Send& s : sends) {
        if (s.at_s < from_s || s.at_s >= to_s) continue;
        std::ostringstream arg;
        arg << s.at_s << "s:" << s.hex;
        out.insert(out.end(), {"--send", arg.str()});
    }
    return out;
}

// The trace's rows after `cycle`, without the header.
std::vector<std::string> rows_after(const std::string& csv, uint64_t cycle) {
    std::vector<std::string> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        if (std::stoull(line.substr(0, line.find(','))) > cycle) out.push_back(line);
    return out;
}

TEST(StateFile, ARunSplitAtASavedStateEqualsTheWholeRun) {
    struct Schedule {
        const char* what;
        std::vector<Send> sends;
        double cut_s, end_s;
    };
    const Schedule schedules[] = {
        {"cut during the hold", {{3, accepted(2)}, {9, accepted(1)}}, 4, 10},
        {"cut with a frame on the line", {{3, accepted(0)}, {3.0006, accepted(1)}}, 3.0005, 6},
        {"cut in start-up, the sends given after it", {{3, accepted(2)}, {3.5, "0102"}}, 1, 5},
    };
    const std::string state = temp_path("split.state");
    for (const Schedule& s : schedules) {
        SCOPED_TRACE(s.what);
        const std::string whole = temp_path("whole"), second = temp_path("second");
        const auto until = [](double t) {
            std::ostringstream o;
            o << t << "s";
            return o.str();
        };
        std::vector<std::string> args{"--until", until(s.end_s), "--trace", whole + ".csv",
                                      "--vcd",   whole + ".vcd", "--json",  whole + ".json"};
        const auto all = send_args(s.sends, 0, 1e9);
        args.insert(args.end(), all.begin(), all.end());
        args.push_back(KELDRA_IMAGE_ELF);
        ASSERT_EQ(keldra_sim(args).status, 0);

        args = {"--until", until(s.cut_s), "--save-state", state};
        const auto before = send_args(s.sends, 0, s.cut_s);
        args.insert(args.end(), before.begin(), before.end());
        args.push_back(KELDRA_IMAGE_ELF);
        ASSERT_EQ(keldra_sim(args).status, 0);
        args = {"--until",       until(s.end_s), "--load-state",  state,    "--trace",
                second + ".csv", "--vcd",        second + ".vcd", "--json", second + ".json"};
        const auto after = send_args(s.sends, s.cut_s, 1e9);
        args.insert(args.end(), after.begin(), after.end());
        args.push_back(KELDRA_IMAGE_ELF);
        const Finished r = keldra_sim(args);
        ASSERT_EQ(r.status, 0) << r.err;

        EXPECT_EQ(slurp(second + ".json"), slurp(whole + ".json"));
        EXPECT_EQ(slurp(second + ".vcd"), slurp(whole + ".vcd"));
        const auto cut = uint64_t(s.cut_s * double(CYCLES_PER_SECOND) + 0.5);
        const std::string trace = slurp(second + ".csv");
        std::istringstream lines(trace);
        std::string header, first;
        std::getline(lines, header);
        std::getline(lines, first);
        EXPECT_EQ(header, "cycle,time_s,enable,open,close");
        EXPECT_EQ(first.substr(0, first.find(',')), std::to_string(cut)) << "a row at the moment";
        EXPECT_EQ(rows_after(trace, cut), rows_after(slurp(whole + ".csv"), cut));
    }
}

TEST(StateFile, AStateThatDoesNotBelongIsRefusedAndNothingIsWritten) {
    const std::string state = temp_path("refuse.state"), other = temp_path("other.state");
    ASSERT_EQ(keldra_sim({"--until", "1s", "--save-state", state, KELDRA_IMAGE_ELF}).status, 0);
    ASSERT_EQ(keldra_sim({"--until", "1ms", "--save-state", other, test_image("timing")}).status,
              0);
    const std::string bytes = slurp(state);
    const auto variant = [&](const char* name, std::string b) {
        const std::string path = temp_path(name);
        write_text(path, b);
        return path;
    };
    std::string corrupt = bytes, version = bytes;
    corrupt[corrupt.size() / 2] ^= 0x10;
    version[8] = 2; // the format version follows the 8-byte tag
    const std::string keep = temp_path("keep.csv"), sentinel = "an existing file\n";
    struct Case {
        std::vector<std::string> args;
        std::string err_has;
    };
    const Case cases[] = {
        {{"--load-state", other}, "belongs to another image"},
        {{"--load-state", variant("truncated.state", bytes.substr(0, bytes.size() - 7))},
         "truncated or corrupt"},
        {{"--load-state", variant("corrupt.state", corrupt)}, "truncated or corrupt"},
        {{"--load-state", variant("version.state", version)}, "state format 2, not 1"},
        {{"--load-state", state, "--send", "0.5s:02"}, "before the state's moment"},
        {{"--load-state", state, "--reading", "rx-early-level=1"}, "other --reading values"},
        {{"--load-state", keep}, "it is the state file"},
        {{"--load-state", state, "--save-state", state}, "it is the state file"},
        {{"--save-state", keep, "--json", keep}, "cannot both go to"},
        {{"--save-state", ""}, "must not be empty"},
    };
    for (const Case& c : cases) {
        write_text(keep, sentinel);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--until", "2s", "--trace", keep, KELDRA_IMAGE_ELF});
        const Finished r = keldra_sim(args);
        EXPECT_EQ(r.status, 2) << c.err_has << ": " << r.err;
        EXPECT_EQ(count_lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(slurp(keep), sentinel) << c.err_has;
        EXPECT_EQ(slurp(state), bytes) << c.err_has;
    }
}

} // namespace
} // namespace keldra::systest
