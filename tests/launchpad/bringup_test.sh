#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bringup.sh end to end, keldra-sim standing in for the board and its
# GDB server (--gdb) and for the serial adapter (--pty).
#   bringup_test.sh SIM SEND PROBE_ELF [READING FACT...]
# Without READING every fact must come out as modelled; with the board model
# altered by --reading READING, exactly the FACTs must be reported contradicted.
set -euo pipefail
sim=$1 send=$2 elf=$3 reading=${4:-}
shift $(($# < 4 ? $# : 4))
facts="$*"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
sim_pid=""
trap 'if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; fi; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  /' "$work/out" "$work/err" >&2 2>/dev/null || true
    exit 1
}

# The run is started right before the script connects: with --pty emulated time
# follows the wall clock, and the bytes land at the instant they are written.
args=(--gdb 0 --pty "$work/tty" --quiet)
[ -z "$reading" ] || args+=(--reading "$reading")
"$sim" "${args[@]}" "$elf" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "waiting for GDB" "$work/sim.err" && [ -e "$work/tty" ] && break
    sleep 0.05
done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.err")
[ -n "$port" ] || fail "keldra-sim did not start its GDB server: $(cat "$work/sim.err")"

status=0
bash "$repo/scripts/bringup.sh" --gdb "127.0.0.1:$port" --port "$work/tty" --elf "$elf" \
    --send "$send" --json "$work/facts.json" --timeout 120 >"$work/out" 2>"$work/err" || status=$?
wait "$sim_pid" || fail "keldra-sim ended with status $?"
sim_pid=""

layout_facts=$(grep -c '^fact ' "${elf%.elf}.layout")
rows=$(grep -cE '^[a-z0-9_]+ +[0-9a-fx+-]+ +[0-9a-fx-]+ +(as modelled|CONTRADICTED|not seen)' "$work/out" || true)
[ "$rows" -eq "$layout_facts" ] || fail "$rows rows for the layout's $layout_facts facts"
# Made as any new file is, not with a scratch file's 0600.
mode=$(stat -c %a "$work/facts.json")
[ "$mode" = "$(printf '%o' $((0666 & ~8#$(umask))))" ] || fail "the JSON has mode $mode"
json_facts=$(grep -c '"fact": ' "$work/facts.json")
[ "$json_facts" -eq "$layout_facts" ] || fail "$json_facts facts in the JSON, $layout_facts in the layout"
not_modelled=$(grep -vE ' as modelled ' "$work/out" | awk 'NR > 1 { print $1 }' | tr '\n' ' ')
if [ -z "$reading" ]; then
    [ "$status" -eq 0 ] || fail "exit status $status with the board model as it is"
    [ -z "$not_modelled" ] || fail "not as modelled: $not_modelled"
    grep -q '"contradicted": \[\]' "$work/facts.json" || fail "the JSON lists a contradiction"
else
    [ "$status" -eq 1 ] || fail "exit status $status with --reading $reading (want 1)"
    [ "$not_modelled" = "$facts " ] || fail "with --reading $reading: '$not_modelled', want '$facts'"
    for f in $facts; do
        grep -q "^$f .* CONTRADICTED " "$work/out" || fail "$f not reported contradicted"
        grep -q "\"fact\": \"$f\".*\"verdict\": \"CONTRADICTED\"" "$work/facts.json" ||
            fail "the JSON does not give $f as contradicted"
    done
    grep -q "not as modelled: $facts\$" "$work/err" || fail "the exit message does not name $facts"
fi
echo "bringup: ${reading:-as modelled}: ok"
