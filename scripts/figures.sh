#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The firmware's figures report: cycles of each handler on each path, flash,
# static SRAM and the worst stack, as a Markdown table (from the host build's
# image, default build settings), on standard output or into OUTPUT.md.
# Usage: scripts/figures.sh [--help] [OUTPUT.md]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
usage="usage: scripts/figures.sh [--help] [OUTPUT.md]"
arg=${1-}
if [ $# -gt 1 ] || [ "$arg" != "${arg#-}" ]; then echo "figures: $usage" >&2; exit 2; fi
# OUTPUT.md is taken from where the script was called.
[ $# -eq 0 ] || output=$(realpath -m -- "$1")
[ -z "${output-}" ] || [ -d "$(dirname "$output")" ] || { echo "figures: no directory for $output" >&2; exit 1; }
cd "$(dirname "$0")/.."
# shellcheck source=lib/paths.sh
source scripts/lib/paths.sh
bash scripts/configure-preset.sh host >/dev/null
cmake --build --preset host -j 8 --target figures >/dev/null
run() { "$keldra_figures" "$keldra_host_image_dir/keldra.elf" --budget bench/budget.txt; }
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
