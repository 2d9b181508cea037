// SPDX-License-Identifier: MIT
// Replays fuzz inputs (files, or directories of them) through the fuzz target's
// harness without libFuzzer: the seed corpus as a test, or one reproducer.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT|DIR...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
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
    }
    std::printf("%zu inputs: %" PRIu64 " bytes sent, %" PRIu64 " read, %" PRIu64 " frames, %" PRIu64
                " accepted opens, %" PRIu64 " overruns, %" PRIu64
                " frame errors; every invariant held\n",
                inputs.size(), total.bytes_sent, total.bytes_read, total.frames,
                total.accepted_opens, total.overruns, total.frame_errors);
    return 0;
}
