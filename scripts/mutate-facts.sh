#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Does the suite notice a wrong register fact? Changes one fact that the firmware
# uses at a time, first in chip/ alone (the firmware's side), then the same fact
# in board/ alone (the board model's side), in a scratch clone of the committed
# HEAD; builds the host preset (the firmware image with it) and runs its whole
# ctest suite after each change, and prints which changes were caught and by how
# many tests. Every change must be caught: the exit status is 1 otherwise.
#
# Usage: scripts/mutate-facts.sh [NAME...]   (default: every fact below)
# Env:   JOBS (default 6), SCRATCH (default: a new directory under /tmp, removed
#        at the end unless KEEP=1).
# A whole suite per change: too long for CI.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${JOBS:-6}
scratch=${SCRATCH:-$(mktemp -d /tmp/keldra-mutate.XXXXXX)}
[ -n "$(git status --porcelain --untracked-files=no)" ] &&
    echo "mutate-facts: uncommitted changes are not in the scratch clone (HEAD is used)" >&2
if [ "${KEEP:-0}" != 1 ] && [ -z "${SCRATCH:-}" ]; then trap 'rm -rf "$scratch"' EXIT; fi

# NAME|what|chip sed|board file|board sed. Each sed changes exactly one fact.
chip=chip/mspm0c110x_regs.h
facts=(
    "gpio-doutset|GPIO DOUTSET31_0 offset 0x1290 -> 0x1294|s/DOUTSET31_0 = 0x1290;/DOUTSET31_0 = 0x1294;/|board/gpio_regs.hpp|s/DOUTSET31_0 = 0x1290;/DOUTSET31_0 = 0x1294;/"
    "gpioa-base|GPIOA base 0x400A0000 -> 0x400A2000|s/GPIOA_BASE = 0x400A0000u/GPIOA_BASE = 0x400A2000u/|board/gpio_regs.hpp|s/GPIOA_BASE = 0x400A0000u/GPIOA_BASE = 0x400A2000u/"
    "uart0-base|UART0 base 0x40108000 -> 0x4010A000|s/UART0_BASE = 0x40108000u/UART0_BASE = 0x4010A000u/|board/uart_regs.hpp|s/UART0_BASE = 0x40108000u/UART0_BASE = 0x4010A000u/"
    "uart-rxfe|UART STAT.RXFE bit 2 -> 5|s/STAT_RXFE = 1u << 2;/STAT_RXFE = 1u << 5;/|board/uart_regs.hpp|s/STAT_RXFE = 1u << 2;/STAT_RXFE = 1u << 5;/"
    "uart-int-rx|UART RX event bit 10 -> 11|s/INT_RX = 1u << 10;/INT_RX = 1u << 11;/|board/uart_regs.hpp|s/INT_RX = 1u << 10;/INT_RX = 1u << 11;/"
    "uart-ctl0|UART CTL0 offset 0x1100 -> 0x1130|s/CTL0 = 0x1100;/CTL0 = 0x1130;/|board/uart_regs.hpp|s/CTL0 = 0x1100;/CTL0 = 0x1130;/"
    "uart-rxdata|UART RXDATA offset 0x1124 -> 0x1128|s/RXDATA = 0x1124;/RXDATA = 0x1128;/|board/uart_regs.hpp|s/RXDATA = 0x1124;/RXDATA = 0x1128;/"
    "uart-linc0|UART LINC0 event bit 7 -> 8|s/INT_LINC0 = 1u << 7;/INT_LINC0 = 1u << 8;/|board/uart_regs.hpp|s/INT_LINC0 = 1u << 7;/INT_LINC0 = 1u << 8;/"
    "uart-rxtosel|UART IFLS.RXTOSEL shift 8 -> 12|s/IFLS_RXTOSEL_SHIFT = 8;/IFLS_RXTOSEL_SHIFT = 12;/|board/uart_regs.hpp|s/IFLS_RXTOSEL_SHIFT = 8;/IFLS_RXTOSEL_SHIFT = 12;/"
    "timer-load|TIMG14 LOAD offset 0x1808 -> 0x180C|s/LOAD = 0x1808;/LOAD = 0x180C;/|board/timer_regs.hpp|s/LOAD = 0x1808;/LOAD = 0x180C;/"
    "timer-zero|TIMG14 zero event bit 0 -> 2|s/INT_ZERO = 1u << 0;/INT_ZERO = 1u << 2;/|board/timer_regs.hpp|s/INT_ZERO = 1u << 0;/INT_ZERO = 1u << 2;/"
    "pwren-key|PWREN key 0x26 -> 0x62|s/PWREN_KEY = 0x26000000u;/PWREN_KEY = 0x62000000u;/|board/registers.hpp|s/PWREN_KEY = 0x26u << 24;/PWREN_KEY = 0x62u << 24;/"
    "iidx|CPU_INT IIDX offset 0x1020 -> 0x1024|s/IIDX = 0x1020;/IIDX = 0x1024;/|board/registers.hpp|s/IIDX = 0x1020;/IIDX = 0x1024;/"
    "uart0-rx-pf|PA18 pin function of UART0 RX 2 -> 3|s/UART0_RX_PF = 2u;/UART0_RX_PF = 3u;/|board/iomux_regs.hpp|s/UART0_RX_PF = 2u;/UART0_RX_PF = 3u;/"
    "mclkcfg|SYSCTL MCLKCFG offset 0x1104 -> 0x1108|s/MCLKCFG = 0x1104;/MCLKCFG = 0x1108;/|board/sysctl_regs.hpp|s/MCLKCFG = 0x1104;/MCLKCFG = 0x1108;/"
    "uart0-irq|UART0 interrupt line 15 -> 14|s/UART0_INT = 15;/UART0_INT = 14;/|board/wiring.hpp|s/UART0_IRQ = 15;/UART0_IRQ = 14;/"
    "nvic-iser|NVIC ISER 0xE000E100 -> 0xE000E104|s/ISER = 0xE000E100u;/ISER = 0xE000E104u;/|board/scs_regs.hpp|s/ISER = 0x000,/ISER = 0x004,/"
    "sleeponexit|SCB SCR.SLEEPONEXIT bit 1 -> 3|s/SCR_SLEEPONEXIT = 1u << 1;/SCR_SLEEPONEXIT = 1u << 3;/|board/scs_regs.hpp|s/SCR_SLEEPONEXIT = 1u << 1;/SCR_SLEEPONEXIT = 1u << 3;/"
)

rm -rf "$scratch/src"
git clone -q --no-hardlinks "$repo" "$scratch/src"
cd "$scratch/src"
log=$scratch/log
build() {
    cmake --preset firmware >"$log" 2>&1 && cmake --build --preset firmware -j "$jobs" >>"$log" 2>&1 &&
        cmake --preset host >>"$log" 2>&1 && cmake --build --preset host -j "$jobs" >>"$log" 2>&1
}
# How many tests failed, whether the cross-check is among them, and the first
# two others; or the build's failure.
run_suite() {
    if ! build; then
        echo "build fails"
        return 1
    fi
    # A test that hangs (firmware waiting for an event that never comes) fails.
    if ctest --preset host -j "$jobs" --timeout 300 >"$log" 2>&1; then return 0; fi
    local failed others
    failed=$(sed -n '/tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log")
    others=$(echo "$failed" | grep -v CrossCheck || true)
    printf '%s failed; cross-check %s; %s others, e.g. %s' "$(echo "$failed" | grep -c .)" \
        "$(echo "$failed" | grep -q CrossCheck && echo yes || echo no)" \
        "$(echo "$others" | grep -c . || true)" "$(echo "$others" | head -2 | tr '\n' ' ')"
    return 1
}

echo "mutate-facts: scratch clone in $scratch/src; building and running the unchanged suite"
if ! out=$(run_suite); then
    echo "mutate-facts: the unchanged suite fails ($out); see $log" >&2
    exit 2
fi

missed=0
echo
echo "| fact | changed in | caught | by |"
echo "|---|---|---|---|"
for spec in "${facts[@]}"; do
    IFS='|' read -r name what chip_sed board_file board_sed <<<"$spec"
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    for side in chip board; do
        if [ $side = chip ]; then file=$chip expr=$chip_sed; else file=$board_file expr=$board_sed; fi
        sed -i -E "$expr" "$file"
        if git diff --quiet -- "$file"; then
            echo "mutate-facts: '$expr' changed nothing in $file" >&2
            exit 2
        fi
        if out=$(run_suite); then
            echo "| $what | $side/ | NO | every test passed |"
            missed=$((missed + 1))
        else
            echo "| $what | $side/ | yes | $out |"
        fi
        git checkout -q -- "$file"
    done
done
echo
if [ $missed -gt 0 ]; then
    echo "mutate-facts: $missed change(s) left every test passing"
    exit 1
fi
echo "mutate-facts: every change was caught"
