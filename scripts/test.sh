#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs: both builds and every ctest test, all again under ASan/UBSan, static analysis, a minute of fuzzing.
#
# Every test: installs what is missing, builds both presets, runs ctest; then
# the whole host tree again with AddressSanitizer and UndefinedBehaviorSanitizer
# (any finding fails the run); then clang-tidy and cppcheck (any finding fails
# the run); last, a minute of fuzzing. KELDRA_JOBS sets the number of jobs
# (default: every core).
# Usage: scripts/test.sh [--help]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "$0")/lib/args.sh"
keldra_answer_help "$@"
[ $# -eq 0 ] || { echo "test: unknown argument '$1' (usage: scripts/test.sh [--help])" >&2; exit 2; }
cd "$(dirname "$0")/.."
# shellcheck source=lib/paths.sh
source scripts/lib/paths.sh
bash scripts/install-deps.sh
jobs=${KELDRA_JOBS:-$(nproc)} # KELDRA_JOBS: fewer on a shared machine
bash scripts/configure-preset.sh firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cat "$keldra_firmware_image_dir/memory-report.txt"
bash scripts/configure-preset.sh host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
bash scripts/configure-preset.sh host-asan >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"
# Static analysis over the configured builds.
bash scripts/static-analysis.sh
# A minute of fuzzing (ASan, UBSan): the native firmware on the board model and
# the real image on the emulator, half the cores each, after the planted fault.
bash scripts/fuzz.sh 60
