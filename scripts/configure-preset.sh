#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --preset PRESET [ARGS...], in a new build tree when the old one was
# configured with another generator than the preset's (a tree made before the
# presets named Ninja): CMake refuses to reuse such a tree, nor would the
# image's nested build inside it, and nothing in it would be reused anyway.
# Usage: scripts/configure-preset.sh [--help] PRESET [ARGS...]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
[ $# -ge 1 ] || { echo "configure-preset: usage: scripts/configure-preset.sh [--help] PRESET [ARGS...]" >&2; exit 2; }
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset=$1
shift
tree=build/$preset # the presets' binaryDir
if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    echo "configure-preset: $tree was configured with $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$tree/CMakeCache.txt"); building it afresh with Ninja" >&2
    rm -rf "$tree"
fi
exec cmake --preset "$preset" "$@"
