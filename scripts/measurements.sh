#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The measurements report: runs what measures (the figures report, the memory
# report, the emulator speed comparison, the live link's pacing, pre-emption at
# every instruction, every receiver event at every instruction, the demo, coverage and its
# cost) and reads the last fuzzing log, then writes every
# figure beside its target, with the date, the commit and the machine's cores
# and load, to docs/measurements.md (or OUTPUT.md). A measurement that cannot run
# (a missing tool, a failed build) is written as "not measured" with the reason.
# About five minutes, most of it bench/compare.sh. KELDRA_JOBS sets the number
# of jobs (default: every core).
# Usage: scripts/measurements.sh [--help] [OUTPUT.md]
set -uo pipefail
usage="usage: measurements.sh [--help] [OUTPUT.md]"
arg=${1-}
# shellcheck source=lib/args.sh
source "$(dirname "$0")/lib/args.sh"
keldra_answer_help "$@"
if [ $# -gt 1 ] || [ "$arg" != "${arg#-}" ]; then echo "$usage" >&2; exit 2; fi
# shellcheck source=lib/paths.sh
source "$(dirname "$0")/lib/paths.sh"
# OUTPUT.md is taken from where the script was called; the default is the repository's.
[ $# -eq 0 ] || output=$(realpath -m -- "$1")
cd "$(dirname "$0")/.." || exit 1
output=${output:-docs/measurements.md}
[ -d "$(dirname "$output")" ] || { echo "measurements: no directory for $output" >&2; exit 1; }
jobs=${KELDRA_JOBS:-$(nproc)} # KELDRA_JOBS: fewer on a shared machine
fuzz_out=${KELDRA_FUZZ_OUT:-$keldra_fuzz_out}
tests=$keldra_system_tests

# Into a scratch file first: a failed run leaves an existing report alone.
report=$(mktemp "$output.XXXXXX")
scratch=$(mktemp -d)
trap 'rm -rf "$report" "$scratch"' EXIT
# Each section prints its Markdown; the report is put together at the end.
say() { printf '%s\n' "$@"; }
not_measured() { say "Not measured: $1." ""; }
# last_line FILE: the last non-empty line of a log, for a reason.
last_line() { grep . "$1" | tail -n 1; }
step() { echo "measurements: $*" >&2; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo "unknown")
[ -z "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit with uncommitted changes"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)

step "building the host tree"
builds=ok
if ! { bash scripts/configure-preset.sh host && cmake --build --preset host -j "$jobs"; } >"$scratch/build.log" 2>&1; then
    builds="the host build failed: $(last_line "$scratch/build.log")"
fi

section_figures() {
    say "## Firmware figures" ""
    say "From \`scripts/figures.sh\` (cycles of each handler from entry to return, bytes, stack), the" \
        "real image with default build settings on the emulator. The targets are \`bench/budget.txt\`," \
        "which the test \`figures_within_budget\` holds the image to." ""
    if ! bash scripts/figures.sh "$scratch/figures.md" >"$scratch/figures.log" 2>&1; then
        not_measured "scripts/figures.sh failed: $(last_line "$scratch/figures.log")"
        return
    fi
    # The budget's keys name these rows of the figures report (bench/figures.cpp);
    # a pattern's '*' covers the open frame from every motor state.
    declare -A row=(
        [accepted_open]="UART0_IRQHandler, open frame, *"
        [worst_action]="UART0_IRQHandler, worst of the three actions"
        [tick_worst]="TIMG14_IRQHandler, worst"
        [tick_idle]="TIMG14_IRQHandler, idle"
        [flash]="flash (vectors + text + data), bytes"
        [static_sram]="static SRAM (.data + .bss), bytes"
        [stack]="stack high-water, worst nesting (emulator), bytes"
    )
    declare -A target=()
    while read -r key value; do
        [ -n "${row[$key]:-}" ] && target["${row[$key]}"]=$value
    done < <(grep -v -e '^#' -e '^[[:space:]]*$' bench/budget.txt)
    say "| figure | now | target |" "|---|---|---|"
    while IFS='|' read -r _ figure value _; do
        figure=$(sed 's/[[:space:]]*$//;s/^[[:space:]]*//' <<<"$figure")
        value=${value// /}
        [[ $value =~ ^[0-9]+$ ]] || continue
        cell="" limit="" whose=""
        for pattern in "${!target[@]}"; do
            # shellcheck disable=SC2053 # the row names are patterns
            if [[ $figure == $pattern ]]; then
                limit=${target[$pattern]}
                break
            fi
        done
        # A path the budget names only through its worst: held to the worst's line.
        if [ -z "$limit" ] && [[ $figure == "UART0_IRQHandler, "*" frame, "* ]]; then
            limit=${target[${row[worst_action]}]:-} whose=" (the worst action's)"
        elif [ -z "$limit" ] && [[ $figure == "TIMG14_IRQHandler, "* ]]; then
            limit=${target[${row[tick_worst]}]:-} whose=" (the worst tick's)"
        fi
        if [ -z "$limit" ]; then
            cell="no line in bench/budget.txt"
        elif [ "$value" -le "$limit" ]; then
            cell="≤ $limit$whose: met"
        else
            cell="≤ $limit$whose: NOT met, $((value - limit)) over"
        fi
        say "| $figure | $value | $cell |"
    done <"$scratch/figures.md"
    say ""
}

section_memory() {
    say "## Memory and the stack" ""
    local file=$keldra_host_image_dir/memory-report.txt
    if [ ! -f "$file" ]; then
        not_measured "no memory report ($file): $builds"
        return
    fi
    say "The memory report of the image (\`memory-report.txt\` beside \`keldra.elf\`, which the" \
        "image build writes with \`scripts/memory-report.sh\`):" "" '```'
    cat "$file"
    say '```' ""
    # Three stack figures of different kinds, which read side by side as an order:
    # one run's high-water <= the worst nesting provoked <= the bound <= the reserve.
    local bound reserved worst demo=""
    bound=$(sed -n 's/^  stack bound, deepest nesting.*: \([0-9]*\) B$/\1/p' "$file")
    reserved=$(sed -n 's/^  reserved stack \([0-9]*\) B.*/\1/p' "$file")
    worst=$(sed -n 's/^| stack high-water, worst nesting (emulator), bytes | \([0-9]*\) |$/\1/p' \
        "$scratch/figures.md" 2>/dev/null)
    [ ! -f "$scratch/demo.json" ] ||
        demo=$(sed -n 's/^  "stack_high_water_bytes": \([0-9]*\),$/\1/p' "$scratch/demo.json")
    # Each under the next: the demo's run under the worst nesting, that under the bound, the bound under the reserve.
    under() { # VALUE LIMIT NAME
        if [ -z "$1" ] || [ -z "$2" ]; then echo "≤ $3: not measured"
        elif [ "$1" -le "$2" ]; then echo "≤ $2 ($3): met"
        else echo "≤ $2 ($3): NOT met"; fi
    }
    say "Three stack figures, three different things:" "" \
        "| stack figure | what it is | bytes | limit |" "|---|---|---|---|" \
        "| stack bound, deepest nesting (memory report) | a static bound from the compiler's call graphs: main at its deepest, the receive path on it, the tick on top, each with its exception frame | ${bound:-not measured} | $(under "$bound" "$reserved" "the reserved stack; the image build fails above it") |" \
        "| stack high-water, worst nesting (figures report) | measured on the emulator over frames timed so that the tick pre-empts the receive path at every point of it | ${worst:-not measured} | $(under "$worst" "$bound" "the bound") |" \
        "| stack high-water of the demo run (\`out/demo.json\`, \`stack_high_water_bytes\`) | measured on one run, the demo's two frames, where nothing nests | ${demo:-not measured} | $(under "$demo" "$worst" "the worst nesting") |" ""
}

section_demo() {
    say "## The demo" ""
    local t0 t1
    t0=$EPOCHREALTIME
    if ! bash scripts/demo.sh >"$scratch/demo.log" 2>&1; then
        not_measured "scripts/demo.sh failed: $(last_line "$scratch/demo.log")"
        return
    fi
    t1=$EPOCHREALTIME
    cp out/demo.json "$scratch/demo.json"
    say "\`bash scripts/demo.sh\` with its builds up to date took $(awk "BEGIN { printf \"%.1f\", $t1 - $t0 }") s" \
        "of wall time (a first run also builds both trees). Its run's summary, \`out/demo.json\`:" "" '```json'
    cat out/demo.json
    say '```' ""
}

section_speed() {
    say "## Emulator speed" ""
    say "From \`bash bench/compare.sh\` (each figure the best of five runs; targets are its own):" ""
    if ! bash bench/compare.sh >"$scratch/compare.log" 2>&1; then
        not_measured "bench/compare.sh failed: $(last_line "$scratch/compare.log")"
        return
    fi
    sed -n '/^| workload/,$p' "$scratch/compare.log"
    say ""
    say "The whole machine's snapshot and restore (\`emulator_bench\`, after start-up with a frame's" \
        "bytes on the line; the fuzzer restores one per input):" ""
    if ! build/host/bench/emulator_bench --benchmark_filter='^(Snapshot|Restore)$' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        >"$scratch/snapshot.log" 2>&1; then
        not_measured "emulator_bench failed: $(last_line "$scratch/snapshot.log")"
        return
    fi
    say "| operation | median time |" "|---|---|"
    awk '$1 ~ /_median$/ { sub(/_median$/, "", $1); print "| " $1 " | " $2 " " $3 " |" }' \
        "$scratch/snapshot.log"
    say ""
}

section_live_link() {
    say "## The live link's pacing" ""
    if [ ! -x "$tests/live_link_tests" ]; then
        not_measured "no live_link_tests program: $builds"
        return
    fi
    say "\`live_link_tests\` (keldra-sim \`--pty\` on the real image, frames from keldra-send and" \
        "pyserial written to the link, the trace read as it comes): where each frame took effect" \
        "against the instant it was written, and how far behind its emulated instant each trace" \
        "row was read. The test allows 100 ms for each spread." ""
    if ! "$tests/live_link_tests" --gtest_filter='LiveLink.*' >"$scratch/live.log" 2>&1; then
        not_measured "live_link_tests failed: $(grep -m1 -E 'Failure|error' "$scratch/live.log" || last_line "$scratch/live.log")"
        return
    fi
    say '```'
    grep -E '^frame ' "$scratch/live.log"
    say '```' ""
}

section_preemption() {
    say "## A tick at every instruction" ""
    if [ ! -x "$tests/preemption_tests" ]; then
        not_measured "no preemption_tests program (the check window holds no value, or: $builds)"
        return
    fi
    local t0 t1
    t0=$EPOCHREALTIME
    if ! "$tests/preemption_tests" >"$scratch/preemption.log" 2>&1; then
        not_measured "preemption_tests failed: $(grep -m1 Failure "$scratch/preemption.log" || last_line "$scratch/preemption.log")"
        return
    fi
    t1=$EPOCHREALTIME
    say "\`preemption_tests\`: a tick at every instruction boundary of the receive handler and a" \
        "frame at every boundary of the tick handler, each run checked; $(awk "BEGIN { printf \"%.1f\", $t1 - $t0 }") s." "" '```'
    sed -n '/^path /,/^all paths/p' "$scratch/preemption.log"
    say '```' ""
}

# best_of N COMMAND...: the shortest wall time of N runs, in seconds (3 decimals);
# empty when a run fails.
best_of() {
    local n=$1 best="" t0 t1 t
    shift
    for ((i = 0; i < n; i++)); do
        t0=$EPOCHREALTIME
        "$@" >/dev/null 2>&1 || return 0
        t1=$EPOCHREALTIME
        t=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

section_coverage() {
    say "## Coverage of the real image" ""
    if ! bash scripts/coverage.sh >"$scratch/coverage.log" 2>&1; then
        not_measured "scripts/coverage.sh failed: $(last_line "$scratch/coverage.log")"
        return
    fi
    local runs
    runs=$(sed -n 's/^coverage: \([0-9]*\) runs of keldra.elf.*/\1/p' "$scratch/coverage.log")
    say "From \`bash scripts/coverage.sh\`: the tests that run the real image, ${runs:-?} runs of" \
        "\`keldra.elf\` with \`--coverage\` (or the same counting in-process), merged with \`lcov -a\`;" \
        "\`firmware/\` sources only, the probe image apart. Report: \`out/coverage/index.html\`." "" \
        "| figure | reached | target |" "|---|---|---|"
    local what
    for what in lines functions branches; do
        say "| $what | $(sed -n "s/^  $what: //p" "$scratch/coverage.log") | every one not reached named in docs/testing.md with its reason |"
    done
    say ""
    local sim=$keldra_sim elf=$keldra_host_image_dir/keldra.elf
    local demo=(--quiet --until 10s --send 3s:02A5C301 --send 5s:00000000 "$elf")
    local idle=(--quiet --until 3600s "$elf")
    local info=$scratch/cost.info
    say "The cost of counting: wall time of one keldra-sim run, best of five, without and with" \
        "\`--coverage\` (which also writes the tracefile)." "" \
        "| run | without | with \`--coverage\` |" "|---|---|---|" \
        "| the demo's (10 s emulated, its two frames) | $(best_of 5 "$sim" "${demo[@]}") s | $(best_of 5 "$sim" --coverage "$info" "${demo[@]}") s |" \
        "| an idle hour (3600 s emulated, no frame) | $(best_of 5 "$sim" "${idle[@]}") s | $(best_of 5 "$sim" --coverage "$info" "${idle[@]}") s |" \
        "| the demo's with every delay-loop pass run (\`--run-delay-loops\`: a block start per pass, the most counting) | $(best_of 5 "$sim" --run-delay-loops "${demo[@]}") s | $(best_of 5 "$sim" --coverage "$info" --run-delay-loops "${demo[@]}") s |" ""
}

# gdb-multiarch against keldra-sim --gdb on the demo's run, the commands in file $1 timed
# by gdb's Python; prints gdb's output.
debug_demo() {
    local elf=build/host/firmware-image/firmware/keldra.elf comparator port="" pid
    comparator=$(awk '$1 == "#define" && $2 == "KELDRA_CHECK_COMPARATOR" {print $3}' \
        build/host/check_window/keldra_check_window/check_window.h)
    comparator=${comparator%[uU]}
    build/host/emulator/keldra-sim --gdb 0 --until 10s --send "3s:$(printf '02%06X' $((comparator + 1)))" \
        --send "5s:$(printf '02%06X' $((comparator)))" "$elf" 2>"$scratch/debug-sim.err" &
    pid=$!
    for _ in $(seq 400); do
        port=$(grep -o '127\.0\.0\.1:[0-9]*' "$scratch/debug-sim.err" | cut -d: -f2)
        [ -n "$port" ] && break
        sleep 0.05
    done
    timeout 600 gdb-multiarch -batch -nx -ex 'set pagination off' -x emulator/gdb/keldra.gdb \
        -ex "target remote 127.0.0.1:$port" -x "$1" "$elf" 2>&1
    wait "$pid"
}

section_reverse() {
    say "## Going back under the debugger" ""
    if ! command -v gdb-multiarch >/dev/null || [ ! -x build/host/emulator/keldra-sim ]; then
        not_measured "no gdb-multiarch or no keldra-sim ($builds)"
        return
    fi
    # lap NAME: a gdb line that prints the time since the last lap as "figure NAME SECONDS".
    lap() { printf 'python print("figure %s %%.3f" %% (time.monotonic() - t)); t = time.monotonic()\n' "$1"; }
    local start='python import time; t = time.monotonic()'
    local back20='set $n = 0
while $n < 20
reverse-stepi
set $n = $n + 1
end'
    printf '%s\n' "$start" continue "$(lap forward)" >"$scratch/forward.gdb"
    printf '%s\n' "monitor history limit 0" "$start" continue "$(lap forward)" >"$scratch/forward-off.gdb"
    printf '%s\n' "monitor goto 10s" "monitor history" "$start" reverse-continue \
        "$(lap reverse-continue)" "monitor goto 6s" "$start" "${back20//20/100}" "$(lap idle)" \
        "monitor goto 1.5s" "$start" "$back20" "$(lap busy)" kill >"$scratch/reverse.gdb"
    debug_demo "$scratch/forward.gdb" >"$scratch/forward.log"
    debug_demo "$scratch/forward-off.gdb" >"$scratch/forward-off.log"
    debug_demo "$scratch/reverse.gdb" >"$scratch/reverse.log"
    local on off back idle busy history
    on=$(awk '$1 == "figure" && $2 == "forward" {print $3}' "$scratch/forward.log")
    off=$(awk '$1 == "figure" && $2 == "forward" {print $3}' "$scratch/forward-off.log")
    back=$(awk '$1 == "figure" && $2 == "reverse-continue" {print $3}' "$scratch/reverse.log")
    idle=$(awk '$1 == "figure" && $2 == "idle" {print $3}' "$scratch/reverse.log")
    busy=$(awk '$1 == "figure" && $2 == "busy" {print $3}' "$scratch/reverse.log")
    history=$(grep -m1 '^history from' "$scratch/reverse.log")
    if [ -z "$on" ] || [ -z "$off" ] || [ -z "$back" ] || [ -z "$idle" ] || [ -z "$busy" ]; then
        not_measured "a gdb session failed: $(grep -h -m1 -iE 'error|fail' "$scratch"/forward*.log "$scratch/reverse.log" || last_line "$scratch/reverse.log")"
        return
    fi
    say "gdb-multiarch batch sessions against \`keldra-sim --gdb\` on the demo's run (10 s, the" \
        "demo's two frames), each command timed from gdb (round trips included):" "" \
        "| what | wall time |" "|---|---|" \
        "| \`continue\` to the end, keeping history (a checkpoint every 10 ms) | $on s |" \
        "| the same with \`monitor history limit 0\` | $off s |" \
        "| \`reverse-continue\` from 10 s back across the whole history to its start | $back s |" \
        "| \`reverse-stepi\`, asleep between ticks (from 6 s) | $(awk "BEGIN { printf \"%.1f\", 1000 * $idle / 100 }") ms each (100 in a row) |" \
        "| \`reverse-stepi\` in the start-up wait's busy loop (from 1.5 s) | $(awk "BEGIN { printf \"%.1f\", 1000 * $busy / 20 }") ms each (20 in a row) |" \
        "" "At 10 s, \`monitor history\`: $history" ""
}

# One target's campaign from its log in $fuzz_out (scripts/fuzz.sh writes one per
# target), or, without one, from a minute's campaign this script runs in $own_fuzz.
own_fuzz=build/fuzz-measurements
fuzz_rows() {
    local target=$1 what=$2 log=$fuzz_out/$1.log
    if [ ! -f "$log" ]; then
        log=$own_fuzz/$target.log
        if [ ! -f "$scratch/own-fuzz.done" ]; then
            step "fuzzing for 60 s: no campaign log in $fuzz_out"
            KELDRA_FUZZ_OUT=$PWD/$own_fuzz bash scripts/fuzz.sh 60 >"$scratch/own-fuzz.log" 2>&1
            : >"$scratch/own-fuzz.done"
        fi
        if [ ! -f "$log" ]; then
            not_measured "$what: no fuzzing log at $fuzz_out/$target.log, and scripts/fuzz.sh 60 failed: $(last_line "$scratch/own-fuzz.log")"
            return
        fi
    fi
    local findings_dir
    findings_dir=$(dirname "$log")/findings/$target
    local totals forks seconds findings
    totals=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1)
    forks=$(sed -n 's/^INFO: -fork=\([0-9]*\): fuzzing.*/\1/p' "$log" | head -n 1)
    seconds=$(sed -n 's/^INFO: fuzzed for \([0-9]*\) seconds.*/\1/p' "$log" | tail -n 1)
    findings=$(find "$findings_dir" -type f 2>/dev/null | wc -l)
    if [ -z "$totals" ]; then
        not_measured "$what: $log holds no totals line"
        return
    fi
    # "#RUNS: cov: C ft: F corp: N exec/s E oom/timeout/crash: a/b/c time: Ts ..."
    read -r runs cov ft corp execs failures < <(awk '{ sub(/:$/, "", $1); sub(/^#/, "", $1)
        print $1, $3, $5, $7, $9, $11 }' <<<"$totals")
    # The fork driver's exec/s is not the campaign's rate: inputs run over the time fuzzed is.
    local rate="$execs" per_core="" per_job=""
    if [ -n "$seconds" ] && [ "$seconds" -gt 0 ]; then
        rate=$((runs / seconds))
        if [ -n "$forks" ] && [ "$forks" -gt 0 ]; then
            per_job=$((runs / seconds / forks))
            per_core=" ($per_job per job)"
        fi
    fi
    # Targets: the image's rate and count (the real image is the slow one); no
    # crash and no reproducer for either. The rest describe the campaign.
    local runs_cell="no target (the image's is 10,000,000)" rate_cell="no target (the image's is 1,000 per core)"
    if [ "$target" = keldra_image_fuzz ]; then
        if [ "$runs" -ge 10000000 ]; then runs_cell="≥ 10,000,000: met"; else runs_cell="≥ 10,000,000: NOT met"; fi
        if [ -z "$per_job" ]; then
            rate_cell="≥ 1,000 per core: not measured (no job count or time in the log)"
        elif [ "$per_job" -ge 1000 ]; then
            rate_cell="≥ 1,000 per core: met"
        else
            rate_cell="≥ 1,000 per core: NOT met"
        fi
    fi
    say "### $what (\`$target\`)" "" \
        "Its log \`$log\`, written $(date -u -r "$log" '+%Y-%m-%d %H:%M UTC'); $([ "$log" = "$own_fuzz/$target.log" ] && echo "run by this script, none being in \`$fuzz_out\`" || echo "not run by this script")." "" \
        "| figure | value | target |" "|---|---|---|" \
        "| time fuzzed | ${seconds:-?} s on ${forks:-?} jobs | no target: how long it ran |" \
        "| inputs run | $runs | $runs_cell |" \
        "| coverage (edges), features | $cov, $ft | no target: what it reached |" \
        "| corpus | $corp inputs | no target: what it kept |" \
        "| inputs per second | $rate$per_core | $rate_cell |" \
        "| out-of-memory, timeouts, crashes | $failures | 0/0/0: $([ "$failures" = 0/0/0 ] && echo met || echo "NOT met") |" \
        "| reproducers in \`$findings_dir\` | $findings | 0: $([ "$findings" -eq 0 ] && echo met || echo "NOT met") |" ""
}

section_fuzz() {
    say "## Fuzzing" ""
    say "The last campaign in \`$fuzz_out\` (\`KELDRA_FUZZ_OUT\`; \`scripts/fuzz.sh\` writes there)," \
        "per target: the fuzzing build's flags are those it was built with (ASan and UBSan unless" \
        "\`CXXFLAGS\` said otherwise)." ""
    fuzz_rows keldra_fuzz "the native firmware on the board model"
    fuzz_rows keldra_image_fuzz "the real image on the emulator"
}

section_interleavings() {
    say "## Every receiver event at every instruction" ""
    if [ ! -x "$tests/interleaving_tests" ]; then
        not_measured "no interleaving_tests program (the check window holds no value, or: $builds)"
        return
    fi
    if ! "$tests/interleaving_tests" >"$scratch/interleavings.log" 2>&1; then
        not_measured "interleaving_tests failed: $(grep -m1 Failure "$scratch/interleavings.log" || last_line "$scratch/interleavings.log")"
        return
    fi
    say "\`interleaving_tests\`: each receiver event (a byte entering the FIFO, the fourth byte, the" \
        "receive timeout, the deadline's compare, the tick's zero event, an overrun) at each" \
        "instruction boundary of each handler run it can meet, for 0 to 3 bytes held, a part" \
        "completed or dropped, a movement running or holding. The response is from the frame's last byte entering the FIFO" \
        "to its closing drive; the bound is 30 us where the FIFO's level can report that byte, the" \
        "receive timeout (391 us) plus 30 us where only the timeout can (rx-early-level=2)." "" \
        "| reading | interleavings | worst frame response | worst drop, after the held part |" \
        "|---|---|---|---|"
    sed -n 's/^interleavings under \(.*\): \([0-9]*\); worst frame response \([0-9.]* us\) ([^)]*); worst drop \([0-9.]* us\).*/| \1 | \2 | \3 | \4 |/p' \
        "$scratch/interleavings.log"
    say ""
}

# Inputs per second on one core in the campaign build (libFuzzer, no sanitizers),
# each target 30 s from the seed corpus with a fixed seed.
section_fuzz_rate() {
    say "### Inputs per second per core, campaign build" ""
    local out=$scratch/fuzz-rate
    if ! CXXFLAGS="-O2 -g -fsanitize=fuzzer-no-link" OUT="$out" KELDRA_FUZZ_BUILD_JOBS="$jobs" \
        bash tests/fuzz/build.sh >"$scratch/fuzz-rate-build.log" 2>&1; then
        not_measured "the campaign build failed: $(last_line "$scratch/fuzz-rate-build.log")"
        return
    fi
    say "\`CXXFLAGS=\"-O2 -g -fsanitize=fuzzer-no-link\" bash tests/fuzz/build.sh\`, one job each," \
        "30 s from the seed corpus (\`-seed=1\`); the image target restores the machine as it" \
        "stands after start-up for every input, the native target runs every input under the" \
        "four readings." "" "| target | inputs per second | target |" "|---|---|---|"
    local target rate goal
    for target in keldra_fuzz keldra_image_fuzz; do
        mkdir -p "$out/corpus-$target"
        cp tests/fuzz/corpus/* "$out/corpus-$target/"
        "$out/$target" -seed=1 -max_total_time=30 -dict="$out/$target.dict" -max_len=128 \
            -print_final_stats=1 "$out/corpus-$target" >"$out/$target.log" 2>&1
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$target.log")
        goal=""
        if [ "$target" = keldra_image_fuzz ]; then
            goal="≥ 10,000: not measured"
            [ -n "$rate" ] && goal="≥ 10,000: $([ "$rate" -ge 10000 ] && echo met || echo NOT met)"
        fi
        say "| \`$target\` | ${rate:-not measured ($(last_line "$out/$target.log"))} | $goal |"
    done
    say ""
}

# Where the image target's input time goes: the ticks an input runs, and what one
# costs, from three one-frame inputs and the corpus the rate's campaign left.
section_fuzz_time() {
    say "### Where an image input's time goes" ""
    local replay=$keldra_build_host/tests/fuzz/keldra_image_fuzz_replay dir=$scratch/fuzz-time
    local out=$scratch/fuzz-rate runs=300
    if [ "$builds" != ok ]; then
        not_measured "$builds"
        return
    elif [ ! -e "$out/keldra.elf" ]; then
        not_measured "no campaign build"
        return
    fi
    mkdir -p "$dir/rest" "$dir/open" "$dir/open-then-close"
    # One frame each, 16 us after the start, its check inside the window: an
    # action the firmware does not carry out, an open, an open-then-close.
    printf '\xc0\x10\x00\x07\x00\x01' >"$dir/rest/frame"
    printf '\xc0\x10\x00\x00\x00\x01' >"$dir/open/frame"
    printf '\xc0\x10\x00\x02\x00\x01' >"$dir/open-then-close/frame"
    say "\`keldra_image_fuzz_replay --time $runs\` (the host build, no coverage counting) on the" \
        "campaign's image: each input run as the fuzzer runs it, $runs times; the corpus is the" \
        "one the campaign above left, each of its inputs run 5 times." "" \
        "| inputs | ticks per input | µs per input |" "|---|---|---|"
    local name ticks us line n inputs
    declare -A t=() u=()
    for name in rest open open-then-close corpus; do
        n=$runs inputs=$dir/$name
        [ "$name" = corpus ] && n=5 inputs=$out/corpus-keldra_image_fuzz
        line=$(KELDRA_FUZZ_IMAGE="$out/keldra.elf" "$replay" --time "$n" "$inputs" 2>&1 |
            grep '^average of')
        read -r ticks us < <(sed -n 's/.*: \([0-9.]*\) ticks, \([0-9.]*\) us per run/\1 \2/p' <<<"$line")
        t[$name]=$ticks u[$name]=$us
        case $name in
        rest) name="a frame of an action the firmware does not carry out" ;;
        open) name="an open frame" ;;
        open-then-close) name="an open-then-close frame (drive, hold, drive)" ;;
        corpus)
            local count=${line#average of }
            name="the campaign's corpus, on average (${count%% *} inputs)"
            ;;
        esac
        say "| $name | ${ticks:-not measured} | ${us:-not measured} |"
    done
    say ""
    if [ -n "${u[open]}" ] && [ -n "${u[open-then-close]}" ] && [ -n "${u[corpus]}" ]; then
        awk -v a="${u[open-then-close]}" -v ta="${t[open-then-close]}" -v b="${u[open]}" \
            -v tb="${t[open]}" -v c="${u[corpus]}" -v tc="${t[corpus]}" 'BEGIN {
            tick = (a - b) / (ta - tb)
            printf "A tick of the hold costs %.2f µs (the two inputs\047 difference over their ticks\047", tick
            printf " difference). At that cost the corpus\047s %.0f ticks an input come to %.0f µs of", tc, tc * tick
            printf " its %.0f µs (%.0f %%); at 10,000 inputs per second an input has 100 µs.\n\n", c, 100 * tc * tick / c
        }'
    fi
}

# The memory section quotes the figures' stack and the demo's summary: both run first.
step "firmware figures"
section_figures >"$scratch/figures-section.md"
step "demo"
section_demo >"$scratch/demo-section.md"
step "memory report"
section_memory >"$scratch/memory-section.md"
step "emulator speed (bench/compare.sh, a few minutes)"
section_speed >"$scratch/speed-section.md"
step "live link pacing"
section_live_link >"$scratch/live-section.md"
step "pre-emption"
section_preemption >"$scratch/preemption-section.md"
step "coverage (scripts/coverage.sh)"
section_coverage >"$scratch/coverage-section.md"
step "interleavings"
section_interleavings >"$scratch/interleavings-section.md"
step "going back under the debugger"
section_reverse >"$scratch/reverse-section.md"
step "fuzzing log, and the campaign build's rate (about two minutes)"
{ section_fuzz; section_fuzz_rate; section_fuzz_time; } >"$scratch/fuzz-section.md"
{
    say "# Measurements" ""
    say "Generated by \`bash scripts/measurements.sh\`, which writes this file: do not edit it by" \
        "hand, run that again. $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, on a machine with" \
        "$(nproc) cores (${cpu:-unknown CPU}); load average $load_start at the start and" \
        "$(cut -d' ' -f1-3 /proc/loadavg) at the end (other work on the machine moves the timed" \
        "figures, not the cycle counts or the bytes)." ""
    for part in figures memory demo speed live preemption interleavings coverage reverse fuzz; do
        cat "$scratch/$part-section.md"
    done
} >"$report"
mv "$report" "$output"
trap 'rm -rf "$scratch"' EXIT
echo "measurements: wrote $output"
