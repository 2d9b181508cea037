// SPDX-License-Identifier: MIT
// Replays fuzz inputs (files, or directories of them) through the fuzz target's
// harness without libFuzzer: the seed corpus as a test, or one reproducer.
// With --time N it also runs each input N times more as the fuzzer runs it and
// prints, per input and on average, the ticks it runs and its time per run.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace {

struct Timed {
    keldra::fuzz::RunStats stats; // of the last run
    double us;                    // per run
};

// `runs` runs of `data` as libFuzzer runs it: under the board's own reading only.
Timed time_runs(const std::vector<uint8_t>& data, long runs) {
    Timed t{};
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < runs; ++i)
        t.stats = keldra::fuzz::run_input(data.data(), data.size(), keldra::fuzz::Mode::Fuzzing);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    t.us = took.count() / double(runs);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    long timed_runs = 0;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
        char* end = nullptr;
        timed_runs = argc > 2 ? std::strtol(argv[2], &end, 10) : 0;
        if (timed_runs < 1 || timed_runs > 1'000'000 || *end != '\0') {
            std::fprintf(stderr, "%s: --time takes a count of runs, 1 to 1000000\n", argv[0]);
            return 2;
        }
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--time N] INPUT|DIR...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = first; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    keldra::fuzz::RunStats total{};
    double total_us = 0;
    uint64_t timed_ticks = 0;
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], p.c_str());
            return 2;
        }
        const auto s =
            keldra::fuzz::run_input(data.data(), data.size(), keldra::fuzz::Mode::Replaying);
        total.bytes_sent += s.bytes_sent;
        total.bytes_read += s.bytes_read;
        total.frames += s.frames;
        total.accepted_opens += s.accepted_opens;
        total.overruns += s.overruns;
        total.frame_errors += s.frame_errors;
        if (timed_runs == 0) continue;
        const Timed t = time_runs(data, timed_runs);
        std::printf("%s: %" PRIu64 " ticks, %.1f us per run\n", p.filename().c_str(), t.stats.ticks,
                    t.us);
        total_us += t.us;
        timed_ticks += t.stats.ticks;
    }
    if (timed_runs != 0 && !inputs.empty())
        std::printf("average of %zu inputs: %.1f ticks, %.1f us per run\n", inputs.size(),
                    double(timed_ticks) / double(inputs.size()), total_us / double(inputs.size()));
    std::printf("%zu inputs: %" PRIu64 " bytes sent, %" PRIu64 " read, %" PRIu64 " frames, %" PRIu64
                " accepted opens, %" PRIu64 " overruns, %" PRIu64
                " frame errors; every invariant held\n",
                inputs.size(), total.bytes_sent, total.bytes_read, total.frames,
                total.accepted_opens, total.overruns, total.frame_errors);
    return 0;
}
