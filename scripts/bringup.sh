#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs keldra-probe on a board through a GDB server and says, fact by fact,
# whether the chip agrees with the board model.
#
#   scripts/bringup.sh --gdb HOST:PORT --port SERIAL [--json FILE]
#       [--elf keldra-probe.elf] [--layout keldra-probe.layout] [--send keldra-send]
#       [--init 'GDB COMMAND']... [--timeout SECONDS]
#
# Loads the probe with gdb-multiarch in batch mode, runs it, sends the bytes
# each step of the probe asks for with keldra-send on SERIAL (wired to UART0's
# receive pin), reads the results table and prints one row per fact: what the
# board model assumes, what the chip showed, the verdict. --init commands run
# after connecting and before loading (e.g. 'monitor reset halt' for OpenOCD).
# SERIAL and the server are checked first: a missing port or one that is not a
# terminal, a refused or timed-out connection and a server that gives no GDB
# reply within 20 s each end the run at once, saying which.
# Exit status: 0 every fact as modelled; 1 a fact contradicted or not observed
# (named on standard error); 2 wrong arguments (SERIAL among them); 3 the run
# itself failed (the server or the debugger session).
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=lib/paths.sh
source "$here/lib/paths.sh"
# shellcheck source=lib/args.sh
source "$here/lib/args.sh"
die() {
    echo "bringup: $2" >&2
    exit "$1"
}

opt_gdb="" opt_port="" opt_json="" opt_elf="" opt_layout="" opt_send="" opt_timeout=300
opt_init=()
keldra_parse_args "gdb port json elf layout send timeout" "init" "$@"
gdb_target=$opt_gdb port=$opt_port json=$opt_json elf=$opt_elf layout=$opt_layout send=$opt_send
timeout_s=$opt_timeout inits=("${opt_init[@]}")
[ -n "$gdb_target" ] || die 2 "--gdb HOST:PORT is required"
[[ "$gdb_target" =~ ^[^:[:space:]]*:[0-9]+$ ]] || die 2 "--gdb '$gdb_target' is not HOST:PORT"
[ -n "$port" ] || die 2 "--port SERIAL is required"
[[ "$timeout_s" =~ ^[0-9]+$ ]] || die 2 "--timeout '$timeout_s' is not a whole number of seconds"

[ -n "$elf" ] || elf=$keldra_root/$(keldra_image keldra-probe)
[ -n "$layout" ] || layout="${elf%.elf}.layout"
if [ -z "$send" ]; then
    send=$keldra_root/$keldra_send
    [ -x "$send" ] || send=$(command -v keldra-send || echo "$send")
fi
[ -r "$elf" ] || die 2 "cannot read the probe image '$elf' (build it: cmake --build --preset firmware)"
[ -r "$layout" ] || die 2 "cannot read the table's layout '$layout'"
[ -x "$send" ] || die 2 "keldra-send not found at '$send' (build the host preset, or --send)"
command -v gdb-multiarch >/dev/null || die 2 "gdb-multiarch is not installed (scripts/install-deps.sh)"
if [ -n "$json" ]; then
    json_dir=$(dirname -- "$json")
    [ -d "$json_dir" ] && [ -w "$json_dir" ] || die 2 "cannot write --json '$json'"
fi

# ---- the layout ----------------------------------------------------------------------
declare -A fact_word fact_expected fact_tolerance fact_text raw_word
facts=() raws=() steps=() step_bytes=()
while read -r key a b c d rest; do
    case "$key" in
    version) version=$a ;;
    magic) magic=$a ;;
    address) address=$a ;;
    words) words=$a ;;
    done) done_word=$a done_value=$b ;;
    step_word) step_word=$a ;;
    not_seen) not_seen=$a ;;
    step)
        steps+=("$a")
        step_bytes+=("$b")
        ;;
    fact)
        facts+=("$a")
        fact_word[$a]=$b fact_expected[$a]=$c fact_tolerance[$a]=$d fact_text[$a]=$rest
        ;;
    raw)
        raws+=("$a")
        raw_word[$a]=$b
        ;;
    esac
done <"$layout"
[ -n "${words:-}" ] && [ "${#facts[@]}" -gt 0 ] || die 2 "'$layout' is not a probe layout"

work=$(mktemp -d)
gdb_pid=""
cleanup() {
    [ -z "$gdb_pid" ] || kill "$gdb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A line of someone else's output, fit for a message.
last_line() { grep -av "Error in sourced command file" "$1" | grep -a . | tail -1 | tr -c '[:print:]\n' '?' || true; }

# ---- the serial port, as keldra-send will find it ---------------------------------------
[ -e "$port" ] || die 2 "no such port '$port' (--port)"
stty -F "$port" >/dev/null 2>&1 || die 2 "'$port' is not a terminal (not a serial port)"

# ---- the debugger's session -----------------------------------------------------------
word_at() { printf '*(unsigned int *)%u' $((address + 4 * $1)); }
{
    echo "set pagination off"
    echo "set confirm off"
    # A refused connection is said at once, one that nothing answers within 10 s.
    echo "set tcp auto-retry off"
    echo "set tcp connect-timeout 10"
    # gdb's default 2 s for a reply is short for a sanitized keldra-sim on a busy machine.
    echo "set remotetimeout 30"
    echo "target remote $gdb_target"
    echo "echo KELDRA connected\\n"
    for c in "${inits[@]}"; do echo "$c"; done
    echo "load"
    # From reset: the vector table's stack pointer and the image's entry.
    echo "set \$sp = *(unsigned int *)0"
    echo "set \$pc = Reset_Handler"
    echo "hbreak probe_wait_host"
    echo "hbreak probe_finished"
    echo "continue"
    for i in "${!steps[@]}"; do
        echo "printf \"KELDRA step %u\\n\", $(word_at "$step_word")"
        echo "shell '$send' -p '$port' --raw ${step_bytes[$i]} 2>'$work/send.err'"
        # The probe would wait for those bytes to the end of --timeout.
        echo "if \$_shell_exitcode != 0"
        echo "echo KELDRA send failed\\n"
        echo "quit"
        echo "end"
        echo "continue"
    done
    echo "printf \"KELDRA finished %u\\n\", \$pc == probe_finished"
    for ((w = 0; w < words; w++)); do
        echo "printf \"KELDRA word $w %u\\n\", $(word_at $w)"
    done
    echo "kill"
} >"$work/session.gdb"

echo "bringup: loading $(basename "$elf") through $gdb_target, bytes on $port" >&2
timeout "$timeout_s" gdb-multiarch -batch -nx -x "$work/session.gdb" "$elf" \
    >"$work/gdb.out" 2>"$work/gdb.err" &
gdb_pid=$!
# The server first: connected and answering within 20 s, or the reason it is not.
connected() { grep -aq "^KELDRA connected" "$work/gdb.out"; }
for ((i = 0; i < 200; i++)); do
    connected || ! kill -0 "$gdb_pid" 2>/dev/null && break
    sleep 0.1
done
if ! connected; then
    if kill -0 "$gdb_pid" 2>/dev/null; then
        die 3 "$gdb_target took the connection but gave no GDB reply within 20 s (is it a GDB server?)"
    fi
    status=0
    wait "$gdb_pid" || status=$?
    gdb_pid=""
    [ "$status" -ne 124 ] || die 3 "the debugger session took more than ${timeout_s}s before the server answered"
    err=$(last_line "$work/gdb.err")
    case "$err" in
    *refused* | *"timed out"* | *unreachable* | *"No route"* | *"not known"* | *"resolve"*)
        die 3 "cannot connect to $gdb_target: ${err#"$gdb_target: "}" ;;
    *) die 3 "$gdb_target does not answer as a GDB server: ${err:-the debugger ended}" ;;
    esac
fi
status=0
wait "$gdb_pid" || status=$?
gdb_pid=""
if [ "$status" -eq 124 ]; then
    die 3 "the debugger session took more than ${timeout_s}s (is the probe waiting for bytes that never came?)"
fi
if grep -aq "^KELDRA send failed" "$work/gdb.out"; then
    die 3 "keldra-send could not send on '$port': $(last_line "$work/send.err" | sed 's/^keldra-send: //')"
fi
seen_steps=$(sed -n 's/^KELDRA step //p' "$work/gdb.out" | tr '\n' ' ')
want_steps="${steps[*]} "
if [ "$seen_steps" != "$want_steps" ]; then
    # The debugger's own last word, e.g. the lost connection.
    err=$(last_line "$work/gdb.err")
    die 3 "the probe did not stop at its steps (${want_steps% }; saw: ${seen_steps:-none})${err:+: $err}"
fi
grep -aq "^KELDRA finished 1" "$work/gdb.out" || die 3 "the probe did not reach probe_finished"
declare -A word
while read -r _ _ w v; do word[$w]=$v; done < <(grep -a "^KELDRA word " "$work/gdb.out")
[ "${#word[@]}" -eq "$words" ] || die 3 "read ${#word[@]} of the table's $words words"
[ "${word[0]}" -eq $((magic | version)) ] ||
    die 3 "$(printf 'the table holds version word 0x%08x, this layout is 0x%08x' "${word[0]}" $((magic | version)))"
[ "${word[$done_word]}" -eq "$done_value" ] || die 3 "the probe's done flag is not set"

# ---- the verdicts ----------------------------------------------------------------------
shown() { # registers in hex, counts in decimal
    case "$1" in
    *_ris | *_reset | *_kept | *_present | *_idle) printf '0x%08x' "$2" ;;
    *) printf '%u' "$2" ;;
    esac
}
contradicted=() rows_json=()
printf '%-18s %-12s %-12s %-12s %s\n' fact model silicon verdict meaning
for f in "${facts[@]}"; do
    got=${word[${fact_word[$f]}]} want=${fact_expected[$f]} tol=${fact_tolerance[$f]}
    diff=$((got > want ? got - want : want - got))
    if [ "$got" -eq "$not_seen" ]; then
        verdict="not seen"
        contradicted+=("$f")
    elif [ "$diff" -le "$tol" ]; then
        verdict="as modelled"
    else
        verdict="CONTRADICTED"
        contradicted+=("$f")
    fi
    model=$(shown "$f" "$want")
    [ "$tol" -eq 0 ] || model="$model+-$tol"
    silicon=$(shown "$f" "$got")
    [ "$got" -ne "$not_seen" ] || silicon="-"
    printf '%-18s %-12s %-12s %-12s %s\n' "$f" "$model" "$silicon" "$verdict" "${fact_text[$f]}"
    text=${fact_text[$f]//\\/\\\\}
    rows_json+=("{\"fact\": \"$f\", \"meaning\": \"${text//\"/\\\"}\", \"model\": $want, \"tolerance\": $tol, \"observed\": $([ "$got" -eq "$not_seen" ] && echo null || echo "$got"), \"verdict\": \"$verdict\"}")
done
raw_json=()
for r in "${raws[@]}"; do raw_json+=("\"$r\": ${word[${raw_word[$r]}]}"); done

if [ -n "$json" ]; then
    join() {
        local sep=$1 out="" x
        shift
        for x in "$@"; do out+="${out:+$sep}$x"; done
        printf '%s' "$out"
    }
    names=()
    for f in "${contradicted[@]}"; do names+=("\"$f\""); done
    tmp=$(mktemp "$json.XXXXXX")
    # mktemp's 0600 would stay: an existing file keeps its mode, a new one gets the usual.
    if [ -e "$json" ]; then
        chmod --reference="$json" "$tmp"
    else
        chmod "$(printf '%o' $((0666 & ~8#$(umask))))" "$tmp"
    fi
    {
        printf '{\n  "table_version": %u,\n  "table_address": "0x%08x",\n' "$version" "$address"
        printf '  "facts": [\n    %s\n  ],\n' "$(join $',\n    ' "${rows_json[@]}")"
        printf '  "raw": {%s},\n' "$(join ', ' "${raw_json[@]}")"
        printf '  "contradicted": [%s]\n}\n' "$(join ', ' "${names[@]}")"
    } >"$tmp" && mv -f "$tmp" "$json" || {
        rm -f "$tmp"
        die 3 "cannot write --json '$json'"
    }
fi

if [ "${#contradicted[@]}" -gt 0 ]; then
    echo "bringup: not as modelled: ${contradicted[*]}" >&2
    exit 1
fi
echo "bringup: every fact as modelled (${#facts[@]} facts)" >&2
