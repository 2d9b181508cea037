// SPDX-License-Identifier: MIT
// An LCOV tracefile of a run: the counts of what ran, put onto the image's
// source lines, functions and conditional branches through its DWARF line
// table (libdw). Inlined code counts at its own source lines, as the line
// table places it.
#pragma once

#include "coverage_counts.hpp"

#include <ostream>
#include <string>

namespace keldra::emulator {

// Writes the tracefile of `counts`, a run of the image at `elf_path`; every
// line, function and branch of the image's code is listed, run or not.
// Throws ImageError when the image cannot be read or has no line table.
void write_lcov(std::ostream& out, const std::string& elf_path, const ExecutionCounts& counts);

// Names a directory that every run of an image (keldra-sim, the system tests'
// boards, the fuzz corpus replayed) writes a tracefile into, for
// scripts/coverage.sh.
inline constexpr const char* COVERAGE_DIR_VARIABLE = "KELDRA_COVERAGE_DIR";
// A new empty file in `dir` for a tracefile of the image at `elf_path`, named
// after the image ("keldra.elf": keldra.XXXXXX.info). Throws ImageError when
// it cannot be made.
std::string new_coverage_file(const std::string& dir, const std::string& elf_path);
// The directory COVERAGE_DIR_VARIABLE names; empty when it is not set.
std::string coverage_dir();
// `counts` of a run of the image at `elf_path` into a new file in `dir`
// (a temporary name, then renamed). Throws ImageError.
void write_coverage_file(const std::string& dir, const std::string& elf_path,
                         const ExecutionCounts& counts);

} // namespace keldra::emulator
