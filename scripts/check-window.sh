#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The check window a firmware image was built with, from its own section
# .keldra_check_window, as check values to send it (six hex digits each):
#   lower first inside last upper
# lower is the comparator and upper the comparator plus the width (both outside
# the window, rejected); first and last are the window's ends and inside its
# middle (accepted; last at most 0xFFFFFF). With SCHEDULE, that schedule ('TIME HEX' lines) with each
# {lower}, {first}, {inside}, {last} and {upper} in it replaced by that value.
# Usage: scripts/check-window.sh [--help] IMAGE.elf [SCHEDULE]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "check-window: usage: scripts/check-window.sh [--help] IMAGE.elf [SCHEDULE]" >&2; exit 2; }
image=$1
[ -r "$image" ] || { echo "check-window: cannot read the image '$image'" >&2; exit 1; }
objcopy_tool=${OBJCOPY:-arm-none-eabi-objcopy}
command -v "$objcopy_tool" >/dev/null || objcopy_tool=objcopy
words=$(mktemp)
trap 'rm -f "$words"' EXIT
"$objcopy_tool" -O binary --dump-section .keldra_check_window="$words" "$image" /dev/null 2>/dev/null &&
    [ "$(stat -c %s "$words")" -eq 8 ] ||
    { echo "check-window: '$image' names no check window (no section .keldra_check_window)" >&2; exit 1; }
read -r comparator width < <(od -An -tu4 --endian=little "$words")
lower=$comparator first=$((comparator + 1)) last=$((comparator + width - 1)) upper=$((comparator + width))
[ "$width" -ge 2 ] && [ "$first" -le $((0xFFFFFF)) ] ||
    { echo "check-window: '$image' accepts no check value" >&2; exit 1; }
[ "$last" -le $((0xFFFFFF)) ] || last=$((0xFFFFFF)) # a check value has 24 bits
inside=$(((first + last) / 2))
values=$(printf '%06X %06X %06X %06X %06X' "$lower" "$first" "$inside" "$last" "$upper")
if [ $# -eq 1 ]; then
    echo "$values"
    exit 0
fi
read -r lower first inside last upper <<<"$values"
[ -r "$2" ] || { echo "check-window: cannot read the schedule '$2'" >&2; exit 1; }
# An upper bound past 24 bits cannot be sent: a schedule naming it is refused.
if [ ${#upper} -gt 6 ] && grep -q '{upper}' "$2"; then
    echo "check-window: '$2' names {upper}, but the window's upper bound is beyond 24 bits" >&2
    exit 1
fi
sed -e "s/{lower}/$lower/g" -e "s/{first}/$first/g" -e "s/{inside}/$inside/g" \
    -e "s/{last}/$last/g" -e "s/{upper}/$upper/g" "$2"
