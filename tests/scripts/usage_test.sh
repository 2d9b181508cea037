#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts' answers to wrong arguments: one line on standard error, nothing
# on standard output, and the status (2 for a wrong command line, 1 for an
# input that cannot be used), before any build or measurement starts; and
# their --help.
# Usage: usage_test.sh SCRIPTS_DIR SCRATCH_DIR
set -u
scripts=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { # SCRIPT ARGS...
    local script=$1
    shift
    case "$script" in
    *.py) python3 "$scripts/$script" "$@" ;;
    *) bash "$scripts/$script" "$@" ;;
    esac
}
echo "not an image" >"$dir/dummy.elf"

# script | arguments, separated by ';' (a path may hold spaces) | status | says | a file there
# before that must be gone
while IFS='|' read -r script args want says gone; do
    IFS=';' read -r -a argv <<<"$args"
    [ -z "$gone" ] || echo "stale" >"$gone"
    run "$script" "${argv[@]}" >"$dir/out" 2>"$dir/err"
    status=$?
    what="$script $args"
    [ $status -eq "$want" ] || fail "$what: status $status, not $want"
    [ ! -s "$dir/out" ] || fail "$what: writes to standard output: $(cat "$dir/out")"
    [ "$(wc -l <"$dir/err")" -eq 1 ] && grep -qF "$says" "$dir/err" ||
        fail "$what: one line saying '$says': $(cat "$dir/err")"
    [ -z "$gone" ] || [ ! -e "$gone" ] || fail "$what: leaves $gone in place"
done <<EOF_CASES
memory-report.sh||2|usage: memory-report.sh keldra.elf GRAPH_DIRS
memory-report.sh|keldra.elf|2|usage: memory-report.sh
memory-report.sh|a;b;c|2|usage: memory-report.sh
memory-report.sh|$dir/missing.elf;$dir|1|memory-report: cannot read $dir/missing.elf|$dir/stack-deepest.txt
memory-report.sh|$dir/dummy.elf;$dir/no/such/dir|1|memory-report: no directory '$dir/no/such/dir'|$dir/stack-deepest.txt
memory-report.sh|--frobnicate;$dir|2|memory-report: unknown argument '--frobnicate'
bringup.sh|--frobnicate|2|bringup: unknown argument '--frobnicate' (see --help)
bringup.sh|--gdb;localhost:1;--gdb;localhost:2|2|bringup: --gdb given twice ('localhost:1', then 'localhost:2')
bringup.sh|--gdb;localhost:1;--port|2|bringup: --port needs a value
bringup.sh|--gdb;localhost:1;--port;$dir/no-such-port|2|bringup: no such port '$dir/no-such-port'
bringup.sh|--gdb;localhost:1;--port;$dir/dummy.elf|2|bringup: '$dir/dummy.elf' is not a terminal
hil.sh|--frobnicate|2|hil: unknown argument '--frobnicate' (see --help)
hil.sh|--ppm;1;--ppm;2|2|hil: --ppm given twice ('1', then '2')
hil.sh|--schedule|2|hil: --schedule needs a value
hil_compare.py|--frobnicate;a;b|2|hil_compare: unknown argument '--frobnicate'
hil_compare.py|a.vcd|2|usage: hil_compare.py REFERENCE.vcd CAPTURE.vcd
measurements.sh|--frobnicate|2|usage: measurements.sh [--help] [OUTPUT.md]
measurements.sh|one.md;two.md|2|usage: measurements.sh
coverage.sh|--frobnicate|2|coverage: unknown argument '--frobnicate'
test.sh|--frobnicate|2|test: unknown argument '--frobnicate'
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

# --help: the script's own description on standard output, status 0, nothing
# else done; for these, with their usage line.
for script in bringup.sh hil.sh hil_compare.py coverage.sh demo.sh test.sh static-analysis.sh install-deps.sh \
    figures.sh measurements.sh fuzz.sh configure-preset.sh check-window.sh memory-report.sh; do
    for flag in --help -h; do
        run "$script" "$flag" >"$dir/out" 2>"$dir/err"
        status=$?
        [ $status -eq 0 ] && [ -s "$dir/out" ] && [ ! -s "$dir/err" ] ||
            fail "$script $flag: status $status, $(wc -l <"$dir/out") lines out, $(cat "$dir/err")"
        case "$script" in
        bringup.sh | hil.sh | hil_compare.py | coverage.sh) ;;
        *) grep -q "^Usage: .*${script}" "$dir/out" || fail "$script $flag: no usage line: $(cat "$dir/out")" ;;
        esac
    done
done
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
