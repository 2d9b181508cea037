#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/static-analysis.sh in a checkout whose path is about 250 characters
# long, against stand-ins for clang-tidy, cppcheck and install-deps.sh: a clean
# tree passes, and a finding in one source is printed, counted and fails the run.
# Usage: static_analysis_test.sh SCRIPT SCRATCH_DIR
set -u
script=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/bin"
long=$dir
while [ ${#long} -lt 250 ]; do long=$long/a-checkout-path-of-many-characters; done
mkdir -p "$long/scripts" "$long/chip" "$long/firmware" "$long/build/host" "$long/build/firmware"
cp "$script" "$long/scripts/static-analysis.sh"
cp -r "$(dirname "$script")/lib" "$long/scripts/lib" # what it sources
printf '#!/bin/sh\nexit 0\n' >"$long/scripts/install-deps.sh"
for db in host:chip/facts.cpp firmware:firmware/main.cpp; do
    printf '[{"directory": "%s", "file": "%s", "command": "c++ -c %s"}]\n' \
        "$long/build/${db%%:*}" "$long/${db#*:}" "$long/${db#*:}" >"$long/build/${db%%:*}/compile_commands.json"
done
# clang-tidy: a warning on the source named in FINDING_IN, nothing otherwise.
cat >"$dir/bin/clang-tidy" <<'FAKE'
#!/bin/bash
file=${!#}
[ "${file##*/}" != "$FINDING_IN" ] || echo "$file:3:1: warning: a finding [fake-check]"
exit 0
FAKE
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/cppcheck"
chmod +x "$dir/bin/"*
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# finding in | status | what it says
for case in "none|0|clang-tidy 0 findings, cppcheck 0 findings" \
    "main.cpp|1|firmware/main.cpp:3:1: warning: a finding"; do
    IFS='|' read -r finding want says <<<"$case"
    out=$(FINDING_IN=$finding PATH="$dir/bin:$PATH" bash "$long/scripts/static-analysis.sh" 2>&1)
    status=$?
    [ $status -eq "$want" ] || fail "finding in $finding: status $status, not $want: $out"
    grep -qF "$says" <<<"$out" || fail "finding in $finding: says '$says': $out"
done
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
