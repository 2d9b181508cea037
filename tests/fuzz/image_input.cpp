// SPDX-License-Identifier: MIT
// run_input for the real image: one ImageTarget for the life of the process, on
// $KELDRA_FUZZ_IMAGE or else the keldra.elf next to the program (the fuzzing
// service's layout: the target and what it needs in one directory). Its blocks
// count as libFuzzer's extra coverage counters.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "image_harness.hpp"
#include "mspm0c110x_regs.h"

// libFuzzer reads every counter in this section as coverage; in a build
// without libFuzzer it is an ordinary array.
extern "C" {
[[gnu::used,
  gnu::section(
      "__libfuzzer_extra_counters")]] uint8_t keldra_image_block_counters[mspm0::FLASH_SIZE / 2];
}

namespace keldra::fuzz {

namespace {
ImageTarget& target() {
    static ImageTarget* t = [] {
        const char* env = std::getenv("KELDRA_FUZZ_IMAGE");
        const std::filesystem::path elf =
            env && *env
                ? std::filesystem::path(env)
                : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "keldra.elf";
        try {
            auto* made = new ImageTarget(elf.string());
            made->count_blocks(keldra_image_block_counters, sizeof keldra_image_block_counters);
            return made;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "keldra fuzz: cannot start %s: %s\n", elf.c_str(), e.what());
            std::exit(2);
        }
    }();
    return *t;
}
} // namespace

RunStats run_input(const uint8_t* data, size_t size, Mode mode) {
    return target().run(data, size, mode == Mode::Replaying);
}

} // namespace keldra::fuzz
