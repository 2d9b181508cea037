#!/usr/bin/env bash
# Installs the Debian packages keldra's builds and tests need. Idempotent:
# installs nothing when everything is present.
set -euo pipefail
packages=(
    build-essential cmake git
    gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
    libgtest-dev libgmock-dev libbenchmark-dev
    libunicorn-dev libelf-dev libcli11-dev
    clang libclang-rt-14-dev clang-tidy cppcheck zip
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
