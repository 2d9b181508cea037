#!/usr/bin/env bash
# The main job: builds the firmware image and prints its memory report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$(nproc)"
cat build/firmware/firmware/memory-report.txt
