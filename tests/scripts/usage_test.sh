#!/usr/bin/env bash
# The scripts' answers to wrong arguments: one line on standard error, nothing
# on standard output, and the status (2 for a wrong command line, 1 for an
# input that cannot be used), before any build or measurement starts.
# Usage: usage_test.sh SCRIPTS_DIR SCRATCH_DIR
set -u
scripts=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# script | arguments, separated by ';' (a path may hold spaces) | status | says
while IFS='|' read -r script args want says; do
    IFS=';' read -r -a argv <<<"$args"
    bash "$scripts/$script" "${argv[@]}" >"$dir/out" 2>"$dir/err"
    status=$?
    what="$script $args"
    [ $status -eq "$want" ] || fail "$what: status $status, not $want"
    [ ! -s "$dir/out" ] || fail "$what: writes to standard output: $(cat "$dir/out")"
    [ "$(wc -l <"$dir/err")" -eq 1 ] && grep -qF "$says" "$dir/err" ||
        fail "$what: one line saying '$says': $(cat "$dir/err")"
done <<EOF_CASES
memory-report.sh||2|usage: memory-report.sh keldra.elf GRAPH_DIRS
memory-report.sh|keldra.elf|2|usage: memory-report.sh
memory-report.sh|a;b;c|2|usage: memory-report.sh
memory-report.sh|$dir/missing.elf;$dir|1|memory-report: cannot read $dir/missing.elf
measurements.sh|--bogus|2|usage: measurements.sh [--help] [OUTPUT.md]
measurements.sh|one.md;two.md|2|usage: measurements.sh
measurements.sh|$dir/no-such-dir/measurements.md|1|measurements: no directory for $dir/no-such-dir/measurements.md
figures.sh|--bogus|2|figures: usage: scripts/figures.sh
figures.sh|one.md;two.md|2|figures: usage: scripts/figures.sh
figures.sh|$dir/no-such-dir/figures.md|1|figures: no directory for $dir/no-such-dir/figures.md
fuzz.sh|1m|2|fuzz: SECONDS '1m' is not a whole number
fuzz.sh|60;60|2|fuzz: usage: scripts/fuzz.sh
demo.sh|--bogus|2|demo: unknown argument '--bogus'
test.sh|-j8|2|test: unknown argument '-j8'
static-analysis.sh|--fix|2|static-analysis: unknown argument '--fix'
install-deps.sh|--yes|2|install-deps: unknown argument '--yes'
configure-preset.sh||2|configure-preset: usage: scripts/configure-preset.sh
EOF_CASES

# --help: the script's own description on standard output, with its usage line,
# status 0, nothing else done.
for script in demo.sh test.sh static-analysis.sh install-deps.sh figures.sh measurements.sh fuzz.sh configure-preset.sh \
    memory-report.sh; do
    for flag in --help -h; do
        bash "$scripts/$script" "$flag" >"$dir/out" 2>"$dir/err"
        status=$?
        [ $status -eq 0 ] || fail "$script $flag: status $status"
        [ ! -s "$dir/err" ] || fail "$script $flag: writes to standard error: $(cat "$dir/err")"
        grep -q "^Usage: .*${script}" "$dir/out" || fail "$script $flag: no usage line: $(cat "$dir/out")"
    done
done
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
