#!/usr/bin/env bash
# The firmware's figures report: cycles of each handler on each path, flash,
# static SRAM and the worst stack, as a Markdown table (from the host build's
# image, default build settings), on standard output or into OUTPUT.md.
# Usage: scripts/figures.sh [--help] [OUTPUT.md]
set -euo pipefail
case "${1-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"; exit 0 ;; esac
usage="usage: scripts/figures.sh [--help] [OUTPUT.md]"
arg=${1-}
if [ $# -gt 1 ] || [ "$arg" != "${arg#-}" ]; then echo "figures: $usage" >&2; exit 2; fi
# OUTPUT.md is taken from where the script was called.
[ $# -eq 0 ] || output=$(realpath -m -- "$1")
[ -z "${output-}" ] || [ -d "$(dirname "$output")" ] || { echo "figures: no directory for $output" >&2; exit 1; }
cd "$(dirname "$0")/.."
bash scripts/configure-preset.sh host >/dev/null
cmake --build --preset host -j 8 --target figures >/dev/null
run() { build/host/bench/figures build/host/firmware-image/firmware/keldra.elf --budget bench/budget.txt; }
if [ -z "${output-}" ]; then
    run
else
    # Into a scratch file first: a failed run leaves an existing report alone.
    tmp=$(mktemp "$output.XXXXXX")
    trap 'rm -f "$tmp"' EXIT
    run >"$tmp"
    mv "$tmp" "$output"
    trap - EXIT
fi
