#!/usr/bin/env bash
# Every test: installs what is missing, builds both presets, runs ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cat build/firmware/firmware/memory-report.txt
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
# A minute of fuzzing the native firmware on the board model (ASan, UBSan).
bash scripts/fuzz.sh 60
