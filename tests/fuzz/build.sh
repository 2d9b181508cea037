#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets the way continuous fuzzing services do: honours
# $CXX, $CXXFLAGS and $LIB_FUZZING_ENGINE, and writes to $OUT each target with its
# options, dictionary and seed corpus (<target>_seed_corpus.zip when zip exists):
#   keldra_fuzz        the native firmware on the board model;
#   keldra_image_fuzz  the real image (keldra.elf, next to it) on the emulator.
# The image comes from the firmware preset's settings (arm-none-eabi toolchain),
# built under $OUT/image, with the test-only images of planted faults in $OUT/planted.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
: "${CXX:=clang++}"
: "${CXXFLAGS:=-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link}"
: "${LIB_FUZZING_ENGINE:=-fsanitize=fuzzer}"
: "${OUT:=$src/build/fuzz}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

# The check window's build settings, from their one place (overridable as in CMake).
setting() { sed -n "s/^set($1 \"\\([^\"]*\\)\".*/\\1/p" "$src/cmake/check_window.cmake"; }
: "${KELDRA_CHECK_COMPARATOR:=$(setting KELDRA_CHECK_COMPARATOR)}"
: "${KELDRA_CHECK_WINDOW_WIDTH:=$(setting KELDRA_CHECK_WINDOW_WIDTH)}"

# The image and the planted-fault image, with the same settings, by the cross
# toolchain alone (the fuzzing build's compiler and flags are not for it).
cross=(env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS)
"${cross[@]}" cmake -S "$src" -B "$OUT/image" --toolchain "$src/cmake/arm-none-eabi.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DKELDRA_CHECK_COMPARATOR="$KELDRA_CHECK_COMPARATOR" \
    -DKELDRA_CHECK_WINDOW_WIDTH="$KELDRA_CHECK_WINDOW_WIDTH" >/dev/null
# The header the image's configure generated from them, as C literals.
mkdir -p "$OUT/include"
cp "$OUT/image/check_window/keldra_check_window/check_window.h" "$OUT/include/check_window.h"
planted=(lower_bound upper_bound no_hold hold_450)
"${cross[@]}" cmake --build "$OUT/image" -j "${KELDRA_FUZZ_BUILD_JOBS:-6}" \
    --target keldra "${planted[@]/#/keldra_planted_}" >/dev/null
cp "$OUT/image/firmware/keldra.elf" "$OUT/keldra.elf"
mkdir -p "$OUT/planted"
for name in "${planted[@]}"; do
    cp "$OUT/image/firmware/keldra_planted_$name.elf" "$OUT/planted/$name.elf"
done

fuzz="$src/tests/fuzz"
shared=("$fuzz"/{fuzz_target,oracle,schedule,frame_reference}.cpp "$src"/board/*.cpp)
# The firmware's sources as the native firmware library compiles them
# (native/CMakeLists.txt): main renamed, the objects in a directory whose name
# native/firmware_state.ld finds them by.
firmware=("$src"/firmware/{empty,ti_msp_dl_config}.cpp
          "$src"/firmware/platform/host/{motor_state,receiver_state}.cpp "$src"/native/firmware_state.cpp)
native=("$fuzz/harness.cpp" "$src"/native/native_runner.cpp
        "$src"/firmware/platform/host/{host_port,vectors}.cpp "${firmware[@]}")
# The emulator library's sources (its cli/ and gdb/ stay out), by a glob so
# that a new part of the core cannot be missed here.
image=("$fuzz"/{image_input,image_harness}.cpp "$src"/emulator/*.cpp)
includes=(-I"$OUT/include" -I"$src/chip" -I"$src/board" -I"$src/native" -I"$src/emulator"
          -I"$src/firmware" -I"$src/firmware/platform" -I"$src/firmware/platform/host"
          -I"$src/protocol" -I"$src/tests/support")

obj="$OUT/obj"
mkdir -p "$obj" "$obj/keldra_native_firmware.dir" "$obj/image"
# Each target's objects: the image target's in image/, as its flags differ.
o_of() {
    case " ${firmware[*]} " in
    *" $1 "*) echo "$obj/keldra_native_firmware.dir/$(echo "${1#"$src"/}" | tr / _).o" ;;
    *) echo "$obj/$(echo "${1#"$src"/}" | tr / _).o" ;;
    esac
}
image_o_of() { echo "$obj/image/$(echo "${1#"$src"/}" | tr / _).o"; }
no_coverage=${CXXFLAGS//-fsanitize=fuzzer-no-link/}
edges_only=$CXXFLAGS
[[ "$CXX" == *clang* ]] && edges_only+=" -fno-sanitize-coverage=trace-cmp,indirect-calls"
# The native target: the board model's hot loops (interrupt lines, bit timing)
# keep their edge coverage but not libFuzzer's comparison tracing, which would
# cost most of the run time, nor its tracing of indirect calls (the board's
# wiring calls through std::function), which feeds only -use_value_profile. The
# firmware and the harnesses keep both.
native_flags() {
    local flags=$CXXFLAGS
    case "${1#"$src"/}" in
    board/* | native/native_runner.cpp) flags=$edges_only ;;
    esac
    case " ${firmware[*]} " in
    *" $1 "*) flags+=" -Dmain=keldra_firmware_main" ;;
    esac
    echo "$flags"
}
# The real image: what is fuzzed is the image, and its own blocks are its
# coverage. The emulator and the board model count nothing; the oracle and the
# harness, which run on every block and bus access, count their edges only;
# the input's decoder keeps its comparisons, which teach the mutator the format.
image_flags() {
    case "${1#"$src"/}" in
    emulator/* | board/*) echo "$no_coverage" ;;
    tests/fuzz/schedule.cpp | tests/fuzz/fuzz_target.cpp) echo "$CXXFLAGS" ;;
    *) echo "$edges_only" ;;
    esac
}
# compile SOURCE OBJECT FLAGS
compile() {
    # shellcheck disable=SC2086 # the flags are word lists
    $CXX $3 -std=c++20 -Wno-unknown-attributes "${includes[@]}" -c "$1" -o "$2"
}
pids=()
for s in "${shared[@]}" "${native[@]}"; do
    compile "$s" "$(o_of "$s")" "$(native_flags "$s")" &
    pids+=($!)
done
for s in "${shared[@]}" "${image[@]}"; do
    compile "$s" "$(image_o_of "$s")" "$(image_flags "$s")" &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
# shellcheck disable=SC2046,SC2086
$CXX $CXXFLAGS $(for s in "${shared[@]}" "${native[@]}"; do o_of "$s"; done) $LIB_FUZZING_ENGINE \
    -Wl,-T,"$src/native/firmware_state.ld" -o "$OUT/keldra_fuzz"
# shellcheck disable=SC2046,SC2086
$CXX $CXXFLAGS $(for s in "${shared[@]}" "${image[@]}"; do image_o_of "$s"; done) $LIB_FUZZING_ENGINE \
    -lunicorn -ldw -lelf -o "$OUT/keldra_image_fuzz"
for target in keldra_fuzz keldra_image_fuzz; do
    cp "$fuzz/keldra_fuzz.dict" "$OUT/$target.dict"
    sed "s/keldra_fuzz.dict/$target.dict/" "$fuzz/keldra_fuzz.options" > "$OUT/$target.options"
    if command -v zip >/dev/null; then
        rm -f "$OUT/${target}_seed_corpus.zip"
        (cd "$fuzz/corpus" && zip -q -j "$OUT/${target}_seed_corpus.zip" ./*)
    fi
done
