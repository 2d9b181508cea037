#!/usr/bin/env bash
# Fuzzes the native firmware on the board model for SECONDS (default 60) on all
# cores with ASan and UBSan, then prints libFuzzer's totals. Exits non-zero on any
# finding; the reproducer stays in build/fuzz/findings/ (replay it with
# build/fuzz/keldra_fuzz FILE, or build/host/tests/fuzz/keldra_fuzz_replay FILE).
# KELDRA_FUZZ_JOBS limits the number of parallel fuzzers (default: all cores);
# KELDRA_FUZZ_OUT puts the build, corpus and findings elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
'' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
out="${KELDRA_FUZZ_OUT:-$PWD/build/fuzz}"
OUT="$out" bash tests/fuzz/build.sh
jobs="${KELDRA_FUZZ_JOBS:-$(nproc)}"
corpus="$out/corpus"
findings="$out/findings"
mkdir -p "$corpus" "$findings"
log="$out/fuzz.log"
status=0
"$out/keldra_fuzz" -fork="$jobs" -max_total_time="$seconds" -dict="$out/keldra_fuzz.dict" \
    -max_len=128 -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" tests/fuzz/corpus >"$log" 2>&1 || status=$?
# The fork driver's progress lines carry the totals; the last is the final one.
grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true
grep -E 'INFO: fuzzed for|==[0-9]+==|keldra fuzz:|Test unit written' "$log" | tail -n 20 || true
crashes=$(find "$findings" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    echo "fuzz: FINDING (exit $status); reproducers in $findings:" >&2
    ls -l "$findings" >&2
    exit 1
fi
echo "fuzz: no findings in ${seconds}s on $jobs jobs (log: $log)"
