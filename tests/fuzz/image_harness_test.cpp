// SPDX-License-Identifier: MIT
// The real-image fuzz target starts every input from a restored snapshot of
// the machine after start-up: each seed, under every reading, gives what a
// target that booted afresh for it gives.
#include "image_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace keldra::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(ImageTarget, SeedsReplayOnTheRestoredMachineAsOnAFreshOne) {
    std::vector<fs::path> seeds;
    for (const auto& e : fs::directory_iterator(KELDRA_FUZZ_CORPUS))
        if (e.is_regular_file()) seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GT(seeds.size(), 10u);
    ImageTarget restored(KELDRA_IMAGE_ELF); // runs every seed, one after the other
    for (const fs::path& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        std::ifstream in(seed, std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        ImageTarget fresh(KELDRA_IMAGE_ELF);
        const RunStats want = fresh.run(data.data(), data.size(), true);
        const RunStats got = restored.run(data.data(), data.size(), true);
        EXPECT_EQ(got.bytes_sent, want.bytes_sent);
        EXPECT_EQ(got.bytes_read, want.bytes_read);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.accepted_opens, want.accepted_opens);
        EXPECT_EQ(got.overruns, want.overruns);
        EXPECT_EQ(got.frame_errors, want.frame_errors);
        EXPECT_EQ(got.ticks, want.ticks);
    }
}

} // namespace
} // namespace keldra::fuzz
