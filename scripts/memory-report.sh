#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory report of the firmware image: flash and SRAM used and free, and the
# worst-case stack of each interrupt path from the compiler's call graphs
# (-fcallgraph-info=su); the version and the check window the image was built
# with, as the image names them (keldra_version, keldra_check_window).
# Usage: memory-report.sh [--help] keldra.elf GRAPH_DIRS, where
# GRAPH_DIRS holds the image's own objects' call graphs: one directory, or several
# separated by ':' (other images built beside it keep theirs elsewhere).
# The stack bound is left beside the image (stack-deepest.txt) for the stack
# test only when this run found it; any failure removes an older one first.
# Exit status: 0 the report; 1 an input that cannot be used or a stack that
# does not fit; 2 wrong arguments.
set -euo pipefail
usage="usage: memory-report.sh keldra.elf GRAPH_DIRS"
# shellcheck source=lib/args.sh
source "$(dirname "$0")/lib/args.sh"
keldra_answer_help "$@"
for a in "$@"; do
    case "$a" in -*) echo "memory-report: unknown argument '$a' ($usage)" >&2; exit 2 ;; esac
done
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
elf=$1
IFS=: read -r -a dirs <<<"$2"
out_dir=$(dirname "$elf") # stack-deepest.txt goes beside the image
# No bound from an earlier build survives a run that does not find one.
rm -f "$out_dir/stack-deepest.txt"
size_tool=${SIZE:-arm-none-eabi-size}
nm_tool=${NM:-arm-none-eabi-nm}
objcopy_tool=${OBJCOPY:-arm-none-eabi-objcopy}
[ -r "$elf" ] || { echo "memory-report: cannot read $elf" >&2; exit 1; }
[ "${#dirs[@]}" -gt 0 ] || { echo "memory-report: no GRAPH_DIRS given ($usage)" >&2; exit 2; }
for d in "${dirs[@]}"; do
    [ -d "$d" ] || { echo "memory-report: no directory '$d' for the call graphs" >&2; exit 1; }
done

# Sizes of flash and SRAM from the image's own memory map (linker symbols).
symbol() {
    local hex
    hex=$("$nm_tool" "$elf" | awk -v s="$1" '$3 == s {print $1}')
    [ -z "$hex" ] || echo $((16#$hex))
}
flash_total=$(symbol __flash_size)
sram_total=$(symbol __sram_size)
[ -n "$flash_total" ] && [ -n "$sram_total" ] ||
    { echo "memory-report: $elf has no __flash_size/__sram_size symbols" >&2; exit 1; }
read -r vec text data bss stack < <("$size_tool" -A "$elf" | awk '
    $1==".intvecs"{v=$2} $1==".text"{t=$2} $1==".init_array"{i=$2} $1==".data"{d=$2}
    $1==".bss"{b=$2} $1==".stack"{s=$2} END{print v+0, t+i, d+0, b+0, s+0}')
flash=$((vec + text + data))
sram=$((data + bss + stack))

echo "keldra memory report ($(basename "$elf"))"
# The version as the image names itself, from its unloaded section .keldra_version.
version_bin=$(mktemp)
if "$objcopy_tool" -O binary --dump-section .keldra_version="$version_bin" "$elf" /dev/null 2>/dev/null; then
    echo "  version: $(tr -d '\0' <"$version_bin")"
fi
# The window's width as built, the second word of .keldra_check_window.
width=""
if "$objcopy_tool" -O binary --dump-section .keldra_check_window="$version_bin" "$elf" /dev/null 2>/dev/null; then
    width=$(od -An -tu4 --endian=little -j 4 -N 4 "$version_bin" | tr -d ' ')
fi
rm -f "$version_bin"
# The comparator as the image holds it: the initial value of check_comparator in .data.
cc_addr=$("$nm_tool" "$elf" | awk '$3 == "check_comparator" { print $1 }')
data_vma=$("$size_tool" -A -x "$elf" | awk '$1 == ".data" { print $3 }')
if [ -n "$cc_addr" ] && [ -n "$data_vma" ]; then
    data_bin=$(mktemp)
    "$objcopy_tool" -O binary -j .data "$elf" "$data_bin"
    comparator=$(od -An -tu4 --endian=little -j $((0x$cc_addr - data_vma)) -N4 "$data_bin" | tr -d ' ')
    rm -f "$data_bin"
    printf '  check window: comparator 0x%08X' "$comparator"
    if [ -n "$width" ]; then
        lo=$((comparator + 1)) hi=$(((comparator + width - 1) & 0xFFFFFFFF))
        [ "$hi" -le $((0xFFFFFF)) ] || hi=$((0xFFFFFF))
        if [ $((width)) -le 1 ] || [ "$lo" -gt "$hi" ]; then
            printf ', width 0x%08X: accepts no frame\n' "$width"
        else
            printf ', width 0x%08X: accepts check 0x%06X to 0x%06X (%d values)\n' \
                "$width" "$lo" "$hi" $((hi - lo + 1))
        fi
    else
        printf '\n'
    fi
fi
printf '  flash: %5d B used, %5d B free of %d (vectors %d, code+rodata %d, .data image %d)\n' \
    "$flash" $((flash_total - flash)) "$flash_total" "$vec" "$text" "$data"
printf '  SRAM:  %5d B used, %5d B free of %d (.data %d, .bss %d, reserved stack %d)\n' \
    "$sram" $((sram_total - sram)) "$sram_total" "$data" "$bss" "$stack"

mapfile -t graphs < <(find "${dirs[@]}" -name '*.ci' | sort)
[ "${#graphs[@]}" -gt 0 ] || { echo "  (no call graphs found: build with -fcallgraph-info=su)"; exit 0; }

# The one receive callback the image registers stands for the receiver's indirect
# calls (every indirect call in the receiver's unit, cmdlink).
callback=handle_uart_message
defined=$("$nm_tool" "$elf" | awk '{print $NF}' | tr '\n' ' ')

awk -v cb="$callback" -v defined=" $defined " '
# Functions emitted in several units are titled "path:name".
function plain(s) { sub(/^.*\.(cpp|c|h):/, "", s); return s }
function title(s) { sub(/.*title: "/, "", s); sub(/".*/, "", s); return plain(s) }
/^node:/ {
    n = title($0)
    if (match($0, /\\n[0-9]+ bytes \((static|dynamic|dynamic,bounded)\)/)) {
        s = substr($0, RSTART + 2, RLENGTH - 2); split(s, parts, " ")
        frame[n] = parts[1] + 0
        if (s ~ /dynamic/) dyn[n] = 1
    } else if (!(n in frame)) frame[n] = 0
}
/^edge:/ {
    src = $0; sub(/.*sourcename: "/, "", src); sub(/".*/, "", src)
    dst = $0; sub(/.*targetname: "/, "", dst); sub(/".*/, "", dst)
    src = plain(src); dst = plain(dst)
    if (dst == "__indirect_call") { if (FILENAME ~ /cmdlink[^\/]*$/) dst = cb; else unresolved[src] = 1 }
    if (!((src, dst) in seen)) { seen[src, dst] = 1; kids[src] = kids[src] " " dst }
}
function depth(f, stackpath,    best, k, n, i, d) {
    if (index(" " stackpath " ", " " f " ")) { recursive = 1; return 0 }
    best = 0; bestpath[f] = f
    n = split(kids[f], k, " ")
    for (i = 1; i <= n; i++) {
        d = depth(k[i], stackpath " " f)
        if (d > best || i == 1) { best = d; bestpath[f] = f " > " bestpath[k[i]] }
    }
    return frame[f] + best
}
END {
    exc = 32; pad = 4     # 8-word exception frame, plus one alignment word at worst
    t = depth("TIMG14_IRQHandler", ""); tp = bestpath["TIMG14_IRQHandler"]
    u = depth("UART0_IRQHandler", ""); up = bestpath["UART0_IRQHandler"]
    m = depth("main", ""); mp = bestpath["main"]
    # Bounds from the call graphs, not measurements: the stack high-water of any run stays under them.
    printf "  stack bound per interrupt path (frame of 32 B + 4 B alignment, then the deepest call chain):\n"
    printf "    TIMG14 tick    %4d B  %s (%d B)\n", exc + pad + t, tp, t
    printf "    UART0 receive  %4d B  %s (%d B)\n", exc + pad + u, up, u
    printf "    thread (main)  %4d B  %s (%d B)\n", m, mp, m
    worst = m + exc + pad + u + exc + pad + t
    printf "  stack bound, deepest nesting (thread at its deepest, receive path, tick on top): %d B\n", worst
    for (f in dyn) { printf "  warning: %s has a dynamic stack frame\n", f; unbounded = 1 }
    for (f in unresolved) { printf "  warning: unresolved indirect call in %s\n", f; unbounded = 1 }
    if (recursive) printf "  warning: recursion in the call graph\n"
    if (recursive) unbounded = 1
    print worst, unbounded + 0 > "/dev/stderr"
}' "${graphs[@]}" 2> "$out_dir/stack-deepest.tmp"

reserved=$stack
read -r deepest unbounded < "$out_dir/stack-deepest.tmp"
rm -f "$out_dir/stack-deepest.tmp"
printf '  reserved stack %d B, stack bound %d B: %d B to spare\n' \
    "$reserved" "$deepest" $((reserved - deepest))
# The call-graph figure is a bound only if every frame is static and every call
# resolved; it is left for the stack test (stack-deepest.txt) only then, and the
# build fails when it is no bound or does not fit the reserved stack.
if [ "$unbounded" -ne 0 ]; then
    echo "memory-report: the call graph gives no stack bound (see the warnings)" >&2
    exit 1
fi
if [ "$deepest" -gt "$reserved" ]; then
    echo "memory-report: the stack bound of the deepest nesting is $deepest B, only $reserved B of stack reserved" >&2
    exit 1
fi
echo "$deepest" > "$out_dir/stack-deepest.txt"
