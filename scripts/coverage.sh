#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Coverage of the real image: runs every test that runs it (the system tests,
# keldra-sim's, the debugger's and the live link's tests, the fuzz seed corpus
# replayed, the LaunchPad rehearsal of hil.sh) with KELDRA_COVERAGE_DIR set, so
# that each run of an image writes an LCOV tracefile there; merges the product
# image's (keldra.elf; the probe image's and the test images' apart) with
# lcov -a, keeps the firmware/ sources, writes out/coverage/keldra.info and an
# HTML report (genhtml) at out/coverage/index.html, and prints the line,
# function and branch figures. Needs the host build (the test command's).
# Usage: coverage.sh (KELDRA_JOBS: parallel jobs, 6 unless set)
set -uo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "$0")/lib/args.sh"
keldra_answer_help "$@"
[ $# -eq 0 ] || { echo "coverage: unknown argument '$1' (usage: coverage.sh; see --help)" >&2; exit 2; }
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=lib/paths.sh
source scripts/lib/paths.sh

jobs=${KELDRA_JOBS:-6}
out=out/coverage
branches=(--rc lcov_branch_coverage=1)
for tool in lcov genhtml; do
    command -v "$tool" >/dev/null || { echo "coverage: no $tool (Debian's lcov; scripts/install-deps.sh installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "coverage: building the host tree" >&2
if ! { bash scripts/configure-preset.sh host && cmake --build --preset host -j "$jobs"; } >"$scratch/build.log" 2>&1; then
    echo "coverage: the host build failed: $(grep . "$scratch/build.log" | tail -n 1)" >&2
    exit 1
fi

# The tests that run the real image (the LaunchPad's bring-up runs the probe image).
tests='^(firmware_system_tests|preemption_tests|interleaving_tests|snapshot_tests|charging_tests|keldra_sim_tests|live_link_tests|gdb_session_tests|views)\.|^fuzz_image_seed_corpus$|^launchpad\.hil\.'
mkdir -p "$scratch/info"
echo "coverage: running the tests that run the image" >&2
if ! KELDRA_COVERAGE_DIR="$scratch/info" ctest --preset host -j "$jobs" -R "$tests" >"$scratch/ctest.log" 2>&1; then
    grep -E '\(Failed\)|\*\*\*' "$scratch/ctest.log" >&2
    echo "coverage: a test failed; its coverage would not be the suite's" >&2
    exit 1
fi
mapfile -t files < <(find "$scratch/info" -name 'keldra.*.info' -size +0 | sort)
if [ "${#files[@]}" -eq 0 ]; then
    echo "coverage: no run wrote a tracefile of keldra.elf" >&2
    exit 1
fi

# lcov -a takes a list; merged in groups so that no command line grows too long.
echo "coverage: merging ${#files[@]} tracefiles" >&2
merged="$scratch/merged.info"
cp "${files[0]}" "$merged"
for ((i = 1; i < ${#files[@]}; i += 200)); do
    args=()
    for f in "${files[@]:i:200}"; do args+=(-a "$f"); done
    lcov -q "${branches[@]}" -a "$merged" "${args[@]}" -o "$scratch/next.info" >/dev/null 2>"$scratch/lcov.log" ||
        { cat "$scratch/lcov.log" >&2; exit 1; }
    mv "$scratch/next.info" "$merged"
done
mkdir -p "$out"
# The image names its sources from the repository's root (the build maps the
# checkout's path to '.'): made whole again here, for lcov and genhtml.
sed -i "s|^SF:\([^/]\)|SF:$keldra_root/\1|" "$merged"
lcov -q "${branches[@]}" --extract "$merged" "$keldra_root/firmware/*" -o "$scratch/firmware.info" >/dev/null 2>"$scratch/lcov.log" ||
    { cat "$scratch/lcov.log" >&2; exit 1; }
genhtml -q "${branches[@]}" --demangle-cpp --prefix "$keldra_root" -t "keldra.elf, the tests that run it" \
    -o "$out" "$scratch/firmware.info" >"$scratch/genhtml.log" 2>&1 ||
    { cat "$scratch/genhtml.log" >&2; exit 1; }
cp "$scratch/firmware.info" "$out/keldra.info"
echo "coverage: ${#files[@]} runs of keldra.elf; firmware/ sources:"
lcov "${branches[@]}" --summary "$out/keldra.info" 2>&1 | sed -n 's/^  \(lines\|functions\|branches\)\.*: /  \1: /p'
echo "coverage: report at $out/index.html, tracefile $out/keldra.info"
