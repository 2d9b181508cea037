#!/usr/bin/env bash
# The firmware's figures report: cycles of each handler on each path, flash,
# static SRAM and the worst stack, as a Markdown table (from the host build's
# image, default build settings). Usage: scripts/figures.sh [OUTPUT.md]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host -j 8 --target figures >/dev/null
run() { build/host/bench/figures build/host/firmware-image/firmware/keldra.elf --budget bench/budget.txt; }
if [ $# -eq 0 ]; then
    run
else
    # Into a scratch file first: a failed run leaves an existing report alone.
    tmp=$(mktemp "$1.XXXXXX")
    trap 'rm -f "$tmp"' EXIT
    run >"$tmp"
    mv "$tmp" "$1"
    trap - EXIT
fi
