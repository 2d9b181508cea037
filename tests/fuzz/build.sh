#!/usr/bin/env bash
# Builds the libFuzzer target keldra_fuzz the way continuous fuzzing services do:
# honours $CXX, $CXXFLAGS and $LIB_FUZZING_ENGINE, writes to $OUT the target, its
# options, dictionary and seed corpus (keldra_fuzz_seed_corpus.zip when zip exists).
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
: "${CXX:=clang++}"
: "${CXXFLAGS:=-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link}"
: "${LIB_FUZZING_ENGINE:=-fsanitize=fuzzer}"
: "${OUT:=$src/build/fuzz}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

# The check window's build settings, from their one place (overridable as in CMake),
# into the same generated header the CMake build makes.
setting() { sed -n "s/^set($1 \"\\([^\"]*\\)\".*/\\1/p" "$src/cmake/check_window.cmake"; }
: "${KELDRA_CHECK_COMPARATOR:=$(setting KELDRA_CHECK_COMPARATOR)}"
: "${KELDRA_CHECK_WINDOW_WIDTH:=$(setting KELDRA_CHECK_WINDOW_WIDTH)}"
mkdir -p "$OUT/include"
sed -e "s/@KELDRA_CHECK_COMPARATOR_VALUE@/$KELDRA_CHECK_COMPARATOR/" \
    -e "s/@KELDRA_CHECK_WINDOW_WIDTH_VALUE@/$KELDRA_CHECK_WINDOW_WIDTH/" \
    "$src/cmake/check_window.h.in" > "$OUT/include/check_window.h"

# The firmware's sources as the native firmware library compiles them
# (native/CMakeLists.txt): main renamed, the objects in a directory whose name
# native/firmware_state.ld finds them by.
firmware=("$src"/firmware/{empty,Motor_Control/motor_control,ti_msp_dl_config}.cpp
          "$src"/firmware/platform/host/receiver_state.cpp "$src"/native/firmware_state.cpp)
sources=("$src"/tests/fuzz/{fuzz_target,harness,schedule,frame_reference}.cpp
         "$src"/board/*.cpp "$src"/native/native_runner.cpp
         "$src"/firmware/platform/host/{host_port,vectors}.cpp "${firmware[@]}")
includes=(-I"$OUT/include" -I"$src/chip" -I"$src/board" -I"$src/native" -I"$src/firmware"
          -I"$src/firmware/platform" -I"$src/firmware/platform/host" -I"$src/protocol")

obj="$OUT/obj"
mkdir -p "$obj" "$obj/keldra_native_firmware.dir"
pids=()
for s in "${sources[@]}"; do
    o="$obj/$(echo "${s#"$src"/}" | tr / _).o"
    defines=()
    case " ${firmware[*]} " in
    *" $s "*)
        o="$obj/keldra_native_firmware.dir/$(basename "$o")"
        defines=(-Dmain=keldra_firmware_main)
        ;;
    esac
    # The board model's hot loops (interrupt lines, bit timing) keep their edge
    # coverage but not libFuzzer's comparison tracing, which would cost most of
    # the run time; the firmware and the harness keep both.
    extra=()
    case "${s#"$src"/}" in
    board/* | native/native_runner.cpp) [[ "$CXX" == *clang* ]] && extra=(-fno-sanitize-coverage=trace-cmp) ;;
    esac
    # shellcheck disable=SC2086 # the flags are word lists
    $CXX $CXXFLAGS "${extra[@]}" "${defines[@]}" -std=c++20 -Wno-unknown-attributes \
        "${includes[@]}" -c "$s" -o "$o" &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
# shellcheck disable=SC2086
$CXX $CXXFLAGS "$obj"/*.o "$obj"/keldra_native_firmware.dir/*.o $LIB_FUZZING_ENGINE \
    -Wl,-T,"$src/native/firmware_state.ld" -o "$OUT/keldra_fuzz"
cp "$src/tests/fuzz/keldra_fuzz.dict" "$src/tests/fuzz/keldra_fuzz.options" "$OUT/"
if command -v zip >/dev/null; then
    rm -f "$OUT/keldra_fuzz_seed_corpus.zip"
    (cd "$src/tests/fuzz/corpus" && zip -q -j "$OUT/keldra_fuzz_seed_corpus.zip" ./*)
fi
