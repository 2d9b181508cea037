// SPDX-License-Identifier: MIT
// A board model with a firmware image on the emulator, for the system tests.
#pragma once

#include "board.hpp"
#include "coverage_lcov.hpp"
#include "emulator.hpp"
#include "keldra_lines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <unistd.h>

namespace keldra::systest {

using board::Cycle;
using board::CYCLES_PER_SECOND;

using test::ms;
using test::seconds;
using test::us;

// Built images live next to the test executables (see CMakeLists.txt).
inline std::string test_image(const std::string& name) {
    return std::string(KELDRA_TEST_IMAGE_DIR) + "/" + name + ".elf";
}

// A scratch file name no other test process uses (ctest runs them in parallel).
inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "keldra-" + std::to_string(getpid()) + "-" + name;
}

// With KELDRA_COVERAGE_DIR set (scripts/coverage.sh), every board counts what
// its image ran and writes a tracefile there at its end.
inline emulator::Options counting_if_asked(emulator::Options options) {
    options.coverage = options.coverage || !emulator::coverage_dir().empty();
    return options;
}

struct EmulatedBoard {
    // `readings` settle what no manual does (the board model's own by default).
    explicit EmulatedBoard(const std::string& elf, emulator::Options options = {},
                           const board::Readings& readings = {})
        : board(readings), image(emulator::ElfImage::load(elf)),
          emu(board, image, counting_if_asked(options)) {}
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;
    ~EmulatedBoard() {
        if (const std::string dir = emulator::coverage_dir(); !dir.empty()) try {
                emulator::write_coverage_file(dir, image.path(), emu.coverage());
            } catch (const emulator::ImageError&) {
                // an image without a line table (most test images): nothing to count on
            } catch (const std::exception& e) {
                std::cerr << "coverage: " << e.what() << '\n';
            }
    }

    emulator::Outcome run_until(Cycle t) { return emu.run_until(t); }

    uint32_t address_of(const std::string& symbol) const {
        const auto addr = image.symbol(symbol);
        if (!addr) throw std::runtime_error("no symbol " + symbol + " in " + image.path());
        return *addr;
    }
    uint32_t word(const std::string& symbol) const { return emu.read_word(address_of(symbol)); }

    board::Board board;
    emulator::ElfImage image;
    emulator::Emulator emu;
};

} // namespace keldra::systest
