#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes for SECONDS (default 60) in all, on all cores with ASan and UBSan, then prints
# libFuzzer's totals for each target: the native firmware on the board model
# (keldra_fuzz) and the real image on the emulator (keldra_image_fuzz), side by
# side on half the jobs each. First the image target must find each planted fault
# of the test-only images (a check window that accepts its lower or its upper
# bound, an open-then-close that skips its hold or holds 450 ticks) from no seeds
# within the planted budget of executions. Exits non-zero on any finding; the reproducers
# stay in build/fuzz/findings/<target>/, and one command replays one:
#   build/fuzz/keldra_fuzz FILE          build/fuzz/keldra_image_fuzz FILE
# (or build/host/tests/fuzz/keldra_fuzz_replay FILE / keldra_image_fuzz_replay FILE,
# the latter with KELDRA_FUZZ_IMAGE=build/fuzz/keldra.elf).
# KELDRA_FUZZ_JOBS limits the number of parallel fuzzers (default: all cores);
# KELDRA_FUZZ_OUT puts the build, corpora and findings elsewhere.
# Usage: scripts/fuzz.sh [--help] [SECONDS]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "$0")/lib/args.sh"
keldra_answer_help "$@"
[ $# -le 1 ] || { echo "fuzz: usage: scripts/fuzz.sh [--help] [SECONDS]" >&2; exit 2; }
cd "$(dirname "$0")/.."
# shellcheck source=lib/paths.sh
source scripts/lib/paths.sh
seconds="${1:-60}"
case "$seconds" in
'' | *[!0-9]*) echo "fuzz: SECONDS '$seconds' is not a whole number of seconds (usage: scripts/fuzz.sh [--help] [SECONDS])" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
out="${KELDRA_FUZZ_OUT:-$keldra_root/$keldra_fuzz_out}"
OUT="$out" bash tests/fuzz/build.sh
jobs="${KELDRA_FUZZ_JOBS:-$(nproc)}"
planted_runs=20000

# The planted faults, each from an empty corpus with a fixed seed, each to be
# found within the budget by the oracle's own words for it: NAME|what|message.
planted_faults=(
    "lower_bound|the check window's lower bound accepted|opening drive without an accepted frame"
    "upper_bound|the check window's upper bound accepted|opening drive without an accepted frame"
    "no_hold|open-then-close skipping its hold|motor state departs from the protocol"
    "hold_450|open-then-close holding 450 ticks|motor state departs from the protocol"
)
started=$SECONDS
# All four side by side (one job each), then each judged.
for fault in "${planted_faults[@]}"; do
    IFS='|' read -r name _ _ <<<"$fault"
    planted="$out/planted/$name"
    rm -rf "$planted"
    mkdir -p "$planted/corpus" "$planted/findings"
    KELDRA_FUZZ_IMAGE="$out/planted/$name.elf" "$out/keldra_image_fuzz" -seed=1 \
        -runs="$planted_runs" -dict="$out/keldra_image_fuzz.dict" -max_len=128 \
        -artifact_prefix="$planted/findings/" "$planted/corpus" >"$planted/fuzz.log" 2>&1 &
done
wait || true
for fault in "${planted_faults[@]}"; do
    IFS='|' read -r name what message <<<"$fault"
    planted="$out/planted/$name"
    if ! grep -q "keldra fuzz: $message" "$planted/fuzz.log"; then
        echo "fuzz: planted fault '$what' was NOT found in $planted_runs executions (log: $planted/fuzz.log)" >&2
        exit 1
    fi
    found_at=$(grep -oE '^#[0-9]+' "$planted/fuzz.log" | tail -n 1)
    echo "fuzz: planted fault '$what' found by keldra_image_fuzz within $planted_runs executions" \
        "(its last progress line before it: execution ${found_at#\#})"
done
# The campaigns get what is left of the time given.
left=$((seconds - (SECONDS - started)))
[ "$left" -ge 1 ] || left=1

# run TARGET JOBS: one campaign in the background, its log in $out/TARGET.log.
pids=()
run() {
    local target=$1 n=$2
    mkdir -p "$out/corpus/$target" "$out/findings/$target"
    "$out/$target" -fork="$n" -max_total_time="$left" -dict="$out/$target.dict" \
        -max_len=128 -artifact_prefix="$out/findings/$target/" -print_final_stats=1 \
        "$out/corpus/$target" tests/fuzz/corpus >"$out/$target.log" 2>&1 &
    pids+=($!)
}
native_jobs=$(((jobs + 1) / 2))
image_jobs=$((jobs - native_jobs))
[ "$image_jobs" -ge 1 ] || image_jobs=1
run keldra_fuzz "$native_jobs"
run keldra_image_fuzz "$image_jobs"
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for target in keldra_fuzz keldra_image_fuzz; do
    log="$out/$target.log"
    echo "== $target"
    # The fork driver's progress lines carry the totals; the last is the final one.
    grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true
    grep -E 'INFO: fuzzed for|==[0-9]+==|keldra fuzz:|Test unit written' "$log" | tail -n 20 || true
done
crashes=$(find "$out/findings" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    echo "fuzz: FINDING; reproducers (replay one with $out/<target> FILE):" >&2
    find "$out/findings" -type f -exec ls -l {} + >&2
    exit 1
fi
echo "fuzz: no findings in ${left}s ($native_jobs jobs native, $image_jobs jobs on the image;" \
    "logs: $out/keldra_fuzz.log, $out/keldra_image_fuzz.log)"
