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

# script | arguments | status | says
while IFS='|' read -r script args want says; do
    read -r -a argv <<<"$args"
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
memory-report.sh|a b c d e|2|usage: memory-report.sh
memory-report.sh|$dir/missing.elf $dir|1|memory-report: cannot read $dir/missing.elf
coverage.sh|--html|2|usage: coverage.sh [--help]
coverage.sh|--help extra|2|usage: coverage.sh [--help]
measurements.sh|--help|2|usage: measurements.sh [OUTPUT.md]
measurements.sh|one.md two.md|2|usage: measurements.sh
measurements.sh|$dir/no-such-dir/measurements.md|1|measurements: no directory for $dir/no-such-dir/measurements.md
EOF_CASES
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
