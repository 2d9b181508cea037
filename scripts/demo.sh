#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: builds the firmware image and the emulator, then runs the real
# image on the emulated board: boot, an accepted open-then-close frame at 3 s,
# a rejected frame during the hold, until 10 s. Prints the timeline of the
# motor lines and writes a VCD waveform (out/demo.vcd) with a GTKWave save file
# (out/demo.gtkw) and a timing diagram of the run (out/demo.png).
# Usage: scripts/demo.sh [--help]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
[ $# -eq 0 ] || { echo "demo: unknown argument '$1' (usage: scripts/demo.sh [--help])" >&2; exit 2; }
cd "$(dirname "$0")/.."
# shellcheck source=lib/paths.sh
source scripts/lib/paths.sh
bash scripts/install-deps.sh
jobs=$(nproc)
bash scripts/configure-preset.sh firmware >/dev/null
cmake --build --preset firmware -j "$jobs" >/dev/null
cat "$keldra_firmware_image_dir/memory-report.txt"
bash scripts/configure-preset.sh host >/dev/null
cmake --build --preset host -j "$jobs" --target keldra-sim >/dev/null

# The image just built, with check values from the window it was built with.
elf=$keldra_firmware_image_dir/keldra.elf
window=$(bash scripts/check-window.sh "$elf")
read -r lower first _ <<<"$window"
accepted=02$first
rejected=02$lower
mkdir -p out
echo
echo "keldra-sim: open-then-close frame $accepted at 3 s (accepted), frame $rejected at 5 s (rejected)"
"$keldra_sim" --until 10s --send "3s:$accepted" --send "5s:$rejected" \
    --trace out/demo-trace.csv --vcd out/demo.vcd --gtkw out/demo.gtkw --json out/demo.json "$elf"
awk -f scripts/timeline.awk out/demo-trace.csv
/usr/bin/python3 scripts/plot_trace.py out/demo-trace.csv out/demo.vcd out/demo.png
echo
echo "waveform: out/demo.vcd (gtkwave out/demo.gtkw); timing diagram: out/demo.png; summary: out/demo.json"
