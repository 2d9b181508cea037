# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # the names are for the scripts that source this
# Where the builds put what the scripts use, for every script in one place.
# Sourced; sets keldra_root to the checkout, and these paths relative to it
# (a script that works from elsewhere puts "$keldra_root/" before them):
#   keldra_build_host, keldra_build_firmware   the host and firmware presets' builds
#   keldra_sim, keldra_send, keldra_figures    the host preset's programs
#   keldra_system_tests    the host preset's system test programs
#   keldra_host_image_dir  the firmware images the host preset builds for its tests
#   keldra_firmware_image_dir  the firmware preset's images (and memory-report.txt)
#   keldra_check_window_h  the check window header the host preset generates
#   keldra_fuzz_out        the fuzzing build, corpora and findings
# and keldra_image NAME: the firmware preset's NAME.elf if built, else the host preset's.
keldra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
keldra_build_host=build/host
keldra_build_firmware=build/firmware
keldra_sim=$keldra_build_host/emulator/keldra-sim
keldra_send=$keldra_build_host/tools/keldra-send/keldra-send
keldra_figures=$keldra_build_host/bench/figures
keldra_system_tests=$keldra_build_host/tests/system
keldra_host_image_dir=$keldra_build_host/firmware-image/firmware
keldra_firmware_image_dir=$keldra_build_firmware/firmware
keldra_check_window_h=$keldra_build_host/check_window/keldra_check_window/check_window.h
keldra_fuzz_out=build/fuzz

keldra_image() {
    if [ -e "$keldra_root/$keldra_firmware_image_dir/$1.elf" ] ||
        [ ! -e "$keldra_root/$keldra_host_image_dir/$1.elf" ]; then
        echo "$keldra_firmware_image_dir/$1.elf"
    else
        echo "$keldra_host_image_dir/$1.elf"
    fi
}
