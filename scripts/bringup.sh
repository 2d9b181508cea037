#!/usr/bin/env bash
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
# Exit status: 0 every fact as modelled; 1 a fact contradicted or not observed
# (named on standard error); 2 wrong arguments; 3 the run itself failed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() {
    echo "bringup: $2" >&2
    exit "$1"
}

opt_gdb="" opt_port="" opt_json="" opt_elf="" opt_layout="" opt_send="" opt_timeout=300
inits=()
while [ $# -gt 0 ]; do
    case "$1" in
    --gdb | --port | --json | --elf | --layout | --send | --init | --timeout)
        [ $# -ge 2 ] || die 2 "$1 needs a value"
        if [ "$1" = --init ]; then inits+=("$2"); else printf -v "opt_${1#--}" '%s' "$2"; fi
        shift 2
        ;;
    -h | --help)
        sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) die 2 "unknown argument '$1' (see --help)" ;;
    esac
done
gdb_target=$opt_gdb port=$opt_port json=$opt_json elf=$opt_elf layout=$opt_layout send=$opt_send
timeout_s=$opt_timeout
[ -n "$gdb_target" ] || die 2 "--gdb HOST:PORT is required"
[[ "$gdb_target" =~ ^[^:[:space:]]*:[0-9]+$ ]] || die 2 "--gdb '$gdb_target' is not HOST:PORT"
[ -n "$port" ] || die 2 "--port SERIAL is required"
[[ "$timeout_s" =~ ^[0-9]+$ ]] || die 2 "--timeout '$timeout_s' is not a whole number of seconds"

first_of() {
    for f in "$@"; do
        if [ -e "$f" ]; then
            echo "$f"
            return
        fi
    done
    echo "$1"
}
[ -n "$elf" ] || elf=$(first_of "$repo/build/firmware/firmware/keldra-probe.elf" \
    "$repo/build/host/firmware-image/firmware/keldra-probe.elf")
[ -n "$layout" ] || layout="${elf%.elf}.layout"
if [ -z "$send" ]; then
    send=$(first_of "$repo/build/host/tools/keldra-send/keldra-send")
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

# ---- the debugger's session -----------------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
word_at() { printf '*(unsigned int *)%u' $((address + 4 * $1)); }
{
    echo "set pagination off"
    echo "set confirm off"
    # gdb's default 2 s for a reply is short for a sanitized keldra-sim on a busy machine.
    echo "set remotetimeout 30"
    echo "target remote $gdb_target"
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
        echo "shell '$send' -p '$port' --raw ${step_bytes[$i]} || echo KELDRA send failed"
        echo "continue"
    done
    echo "printf \"KELDRA finished %u\\n\", \$pc == probe_finished"
    for ((w = 0; w < words; w++)); do
        echo "printf \"KELDRA word $w %u\\n\", $(word_at $w)"
    done
    echo "kill"
} >"$work/session.gdb"

echo "bringup: loading $(basename "$elf") through $gdb_target, bytes on $port" >&2
status=0
timeout "$timeout_s" gdb-multiarch -batch -nx -x "$work/session.gdb" "$elf" \
    >"$work/gdb.out" 2>"$work/gdb.err" || status=$?
if [ "$status" -eq 124 ]; then
    die 3 "the debugger session took more than ${timeout_s}s (is the probe waiting for bytes that never came?)"
fi
grep -q "^KELDRA send failed" "$work/gdb.out" && die 3 "keldra-send could not send on '$port'"
seen_steps=$(sed -n 's/^KELDRA step //p' "$work/gdb.out" | tr '\n' ' ')
want_steps="${steps[*]} "
if [ "$seen_steps" != "$want_steps" ]; then
    # The debugger's own last word, e.g. the refused connection.
    err=$(grep -v "Error in sourced command file" "$work/gdb.err" | grep . | tail -1 || true)
    die 3 "the probe did not stop at its steps (${want_steps% }; saw: ${seen_steps:-none})${err:+: $err}"
fi
grep -q "^KELDRA finished 1" "$work/gdb.out" || die 3 "the probe did not reach probe_finished"
declare -A word
while read -r _ _ w v; do word[$w]=$v; done < <(grep "^KELDRA word " "$work/gdb.out")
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
