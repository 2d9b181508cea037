#!/usr/bin/env bash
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

# script | arguments | status | says | a file there before that must be gone
while IFS='|' read -r script args want says gone; do
    read -r -a argv <<<"$args"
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
memory-report.sh|a b c d e|2|usage: memory-report.sh
memory-report.sh|$dir/missing.elf $dir|1|memory-report: cannot read $dir/missing.elf|$dir/stack-deepest.txt
memory-report.sh|$dir/dummy.elf $dir/no/such/dir|1|memory-report: no directory '$dir/no/such/dir'|$dir/stack-deepest.txt
memory-report.sh|--frobnicate $dir|2|memory-report: unknown argument '--frobnicate'
bringup.sh|--frobnicate|2|bringup: unknown argument '--frobnicate' (see --help)
bringup.sh|--gdb localhost:1 --gdb localhost:2|2|bringup: --gdb given twice ('localhost:1', then 'localhost:2')
bringup.sh|--gdb localhost:1 --port|2|bringup: --port needs a value
bringup.sh|--gdb localhost:1 --port $dir/no-such-port|2|bringup: no such port '$dir/no-such-port'
bringup.sh|--gdb localhost:1 --port $dir/dummy.elf|2|bringup: '$dir/dummy.elf' is not a terminal
hil.sh|--frobnicate|2|hil: unknown argument '--frobnicate' (see --help)
hil.sh|--ppm 1 --ppm 2|2|hil: --ppm given twice ('1', then '2')
hil.sh|--schedule|2|hil: --schedule needs a value
hil_compare.py|--frobnicate a b|2|hil_compare: unknown argument '--frobnicate'
hil_compare.py|a.vcd|2|usage: hil_compare.py REFERENCE.vcd CAPTURE.vcd
measurements.sh|--frobnicate|2|usage: measurements.sh [OUTPUT.md]
coverage.sh|--frobnicate|2|coverage: unknown argument '--frobnicate'
test.sh|--frobnicate|2|test: unknown argument '--frobnicate'
fuzz.sh|--frobnicate|2|usage: 
fuzz.sh|1 2|2|usage: 
measurements.sh|one.md two.md|2|usage: measurements.sh
measurements.sh|$dir/no-such-dir/measurements.md|1|measurements: no directory for $dir/no-such-dir/measurements.md
EOF_CASES
for script in bringup.sh hil.sh memory-report.sh hil_compare.py measurements.sh test.sh fuzz.sh coverage.sh; do
    run "$script" --help >"$dir/out" 2>"$dir/err"
    status=$?
    [ $status -eq 0 ] && [ -s "$dir/out" ] && [ ! -s "$dir/err" ] ||
        fail "$script --help: status $status, $(wc -l <"$dir/out") lines out, $(cat "$dir/err")"
done
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
