#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Emulator speed in one go: the same busy loop on keldra-sim and on QEMU
# (qemu-system-arm -M microbit, a Cortex-M0, with -icount shift=0: its own
# deterministic instruction-counted time); the same three instructions as the
# real image's start-up wait, every pass run; a frame every 2 ms for 10 s (the
# handlers' load); and keldra-sim's idle hour and busy ten minutes of the real
# image. Installs what is missing, builds, measures.
# Every figure is the best of REPEAT runs (default 5); rates come from the
# difference of a short and a long run, so start-up costs cancel out.
set -euo pipefail
cd "$(dirname "$0")/.."
repeat=${REPEAT:-5}

bash scripts/install-deps.sh
if ! command -v qemu-system-arm >/dev/null; then
    echo "compare: installing qemu-system-arm"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends qemu-system-arm >/dev/null
fi
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target keldra-sim firmware_image >/dev/null
# KELDRA_SIM measures another build of keldra-sim (a before and after).
sim=${KELDRA_SIM:-build/host/emulator/keldra-sim}
elf=build/host/firmware-image/firmware/keldra.elf
out=build/bench
mkdir -p "$out"

# Busy-loop images: PASSES passes, so 3 * PASSES instructions on QEMU.
short=100000000 long=400000000
for n in $short $long; do
    # The memory map's linker script comes from the host configure (build/host/chip).
    arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb -nostdlib -L build/host/chip \
        -T tests/system/images/tiny.ld \
        -DPASSES=$n -x assembler-with-cpp bench/busy_loop.S -o "$out/busy_$n.elf"
done

calc() { awk "BEGIN { printf \"%.6f\", ($1) }"; }
# best_time CMD...: the shortest wall time of $repeat runs, in seconds.
best_time() {
    local best="" t0 t1 t
    for _ in $(seq "$repeat"); do
        t0=$EPOCHREALTIME
        "$@" >/dev/null
        t1=$EPOCHREALTIME
        t=$(calc "$t1 - $t0")
        if [ -z "$best" ] || [ "$(calc "$t < $best")" != 0.000000 ]; then best=$t; fi
    done
    echo "$best"
}
json_field() { sed -n "s/^  \"$2\": \([0-9]*\),\$/\1/p" "$1"; }

# loop_mips ELF SHORT LONG: keldra-sim's M instructions/s on ELF between two
# stops by time inside a delay loop, every pass run (it would otherwise skip
# the loop to its last pass).
sim_run() { "$sim" --run-delay-loops --until "$2" --json "$out/$3.json" "$1"; }
loop_mips() {
    local ta tb ia ib
    ta=$(best_time sim_run "$1" "$2" short)
    ia=$(json_field "$out/short.json" instructions)
    tb=$(best_time sim_run "$1" "$3" long)
    ib=$(json_field "$out/long.json" instructions)
    calc "($ib - $ia) / ($tb - $ta) / 1000000"
}
sim_mips=$(loop_mips "$out/busy_$long.elf" 4s 24s)
# The real image's own start-up wait: its first 64,000,000 cycles (2.67 s) are
# that loop, after a few hundred instructions of start-up.
image_mips=$(loop_mips "$elf" 500ms 2600ms)

qemu_run() {
    qemu-system-arm -M microbit -display none -monitor none -serial none \
        -semihosting-config enable=on,target=native "${@:2}" -kernel "$out/busy_$1.elf"
}
qemu_mips() {
    local a b
    a=$(best_time qemu_run $short "$@")
    b=$(best_time qemu_run $long "$@")
    calc "3 * ($long - $short) / ($b - $a) / 1000000"
}
icount_mips=$(qemu_mips -icount shift=0)
plain_mips=$(qemu_mips)
ratio=$(calc "$sim_mips / $icount_mips")
image_ratio=$(calc "$image_mips / $icount_mips")
image_vs_synthetic=$(calc "$image_mips / $sim_mips")

# The real image: an idle hour, and ten minutes with a frame every 50 ms from 3 s.
t_idle=$(best_time "$sim" --until 3600s "$elf")
sends=()
actions=(00 01 02)
for ((k = 0, t = 3000; t < 600000; k++, t += 50)); do
    sends+=(--send "${t}ms:${actions[k % 3]}A5C380")
done
t_busy=$(best_time "$sim" --until 600s "${sends[@]}" "$elf")
# Start-up of the process (loading, 12,000 --send arguments) is not emulation.
s_idle=$(best_time "$sim" --until 1ms "$elf")
s_busy=$(best_time "$sim" --until 1ms "${sends[@]}" "$elf")
idle_rate=$(calc "3600 / ($t_idle - $s_idle)")
busy_rate=$(calc "600 / ($t_busy - $s_busy)")

# The handlers' load: a frame every 2 ms from 3 s to 10 s (3,500 frames, each
# the receive handler's bytes and a drive's ticks), start-up wait skipped.
heavy=()
for ((k = 0, t = 3000; t < 10000; k++, t += 2)); do
    heavy+=(--send "${t}ms:${actions[k % 3]}A5C380")
done
heavy_run() { "$sim" --until 10s "${heavy[@]}" "$elf"; }
t_heavy=$(best_time heavy_run)
s_heavy=$(best_time "$sim" --until 1ms "${heavy[@]}" "$elf")
heavy_rate=$(calc "10 / ($t_heavy - $s_heavy)")

f() { printf "%.${2:-0}f" "$1"; }
met() { [ "$(calc "$1 >= $2")" != 0.000000 ] && echo "met" || echo "NOT met"; }
within() { [ "$(calc "$1 >= 1 - $2 && $1 <= 1 + $2")" != 0.000000 ] && echo "met" || echo "NOT met"; }
echo
echo "| workload | keldra-sim | QEMU -icount shift=0 | ratio | target |"
echo "|---|---|---|---|---|"
echo "| busy loop, M instructions/s | $(f "$sim_mips") | $(f "$icount_mips") | $(f "$ratio" 2) | >= 1.5: $(met "$ratio" 1.5) |"
echo "| real image's start-up wait, every pass run, M instructions/s | $(f "$image_mips") | $(f "$icount_mips") | $(f "$image_ratio" 2) | >= 1.5: $(met "$image_ratio" 1.5) |"
echo "| real image against the busy loop (keldra-sim) | | | $(f "$image_vs_synthetic" 2) | 0.8 to 1.2: $(within "$image_vs_synthetic" 0.2) |"
echo "| a frame every 2 ms for 10 s, emulated s per wall s | $(f "$heavy_rate") | | | |"
echo "| idle hour, emulated s per wall s | $(f "$idle_rate") | | | >= 10000: $(met "$idle_rate" 10000) |"
echo "| busy ten minutes, emulated s per wall s | $(f "$busy_rate") | | | >= 3000: $(met "$busy_rate" 3000) |"
echo
echo "QEMU without -icount: $(f "$plain_mips") M instructions/s (for reference)."

echo "Idle hour $(f "$t_idle" 3) s, busy ten minutes $(f "$t_busy" 3) s, a frame every 2 ms" \
    "$(f "$t_heavy" 3) s of wall time, of which process start-up $(f "$s_idle" 3) s," \
    "$(f "$s_busy" 3) s and $(f "$s_heavy" 3) s (not counted above)."
