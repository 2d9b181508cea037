#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages keldra's builds and tests need. Idempotent:
# installs nothing when everything is present. Says what it installs and how
# much it downloads, and waits for another apt that holds the lock instead of
# failing at once.
# Usage: scripts/install-deps.sh [--help]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
[ $# -eq 0 ] || { echo "install-deps: unknown argument '$1' (usage: scripts/install-deps.sh [--help])" >&2; exit 2; }
packages=(
    # builds: host compiler, CMake and Ninja, the Arm cross toolchain with its C library
    build-essential cmake ninja-build git
    gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
    # tests, benchmark, emulator and command line
    libgtest-dev libgmock-dev libbenchmark-dev
    libunicorn-dev libelf-dev libcli11-dev nlohmann-json3-dev
    # the image's line table for coverage, and merging and rendering tracefiles
    libdw-dev lcov
    # the run's timing diagram, and GTKWave seen under a virtual display
    python3-matplotlib gtkwave xvfb
    # the live serial link's independent client
    python3-serial
    # the debugger the GDB server is tested with, which also drives the bring-up probe
    gdb-multiarch
    # the logic analyser's capture (and its VCD input, which the board's stand-in uses)
    sigrok-cli
    # fuzzing (libFuzzer and the sanitizers' runtime) and static analysis
    clang libclang-rt-14-dev clang-tidy cppcheck zip
)
lock_wait_s=600
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# apt-get with the lock waited for: dpkg's lock through apt's own timeout, the
# package lists' lock (apt-get update) by trying again.
apt_get() {
    local out waited=0
    while ! out=$($sudo apt-get -o DPkg::Lock::Timeout=$lock_wait_s "$@" 2>&1); do
        if ! grep -q "Could not get lock" <<<"$out" || [ "$waited" -ge "$lock_wait_s" ]; then
            printf '%s\n' "$out" >&2
            return 1
        fi
        [ "$waited" -gt 0 ] || echo "install-deps: another apt holds the lock; waiting for it" >&2
        sleep 5
        waited=$((waited + 5))
    done
    printf '%s' "$out"
}

echo "install-deps: ${#missing[@]} Debian packages missing: ${missing[*]}"
echo "install-deps: updating the package lists"
apt_get update -qq >/dev/null
# The download size of what is missing, with its dependencies (archives already
# in apt's cache are not listed: nothing to fetch for them).
bytes=$(apt_get install --print-uris -qq --no-install-recommends "${missing[@]}" |
    awk '$3 ~ /^[0-9]+$/ { s += $3 } END { print s + 0 }')
if [ "$bytes" -eq 0 ]; then
    echo "install-deps: nothing to download (the archives are in apt's cache); installing"
elif [ "$bytes" -lt 1000000 ]; then
    echo "install-deps: downloading about $(((bytes + 500) / 1000)) kB and installing"
else
    echo "install-deps: downloading about $(((bytes + 500000) / 1000000)) MB and installing"
fi
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
