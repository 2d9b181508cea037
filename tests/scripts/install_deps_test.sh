#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, id and
# sleep: it waits while another apt holds the lock, says what it installs and
# how much it downloads, and stops at any other apt error.
# Usage: install_deps_test.sh SCRIPT SCRATCH_DIR
set -u
script=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/bin"
cat >"$dir/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$dir/bin/id" <<'FAKE'
#!/bin/sh
echo 0
FAKE
cat >"$dir/bin/sleep" <<'FAKE'
#!/bin/sh
exit 0
FAKE
# apt-get: 'update' finds the lock held LOCKED times, then FAIL_WITH (if set)
# or success; --print-uris lists archives of the sizes in SIZES.
cat >"$dir/bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $*" >>"$DIR/calls"
case " $* " in
*" update "*)
    n=$(cat "$DIR/updates" 2>/dev/null || echo 0); echo $((n + 1)) >"$DIR/updates"
    if [ "$n" -lt "$LOCKED" ]; then
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
        exit 100
    fi
    [ -z "${FAIL_WITH:-}" ] || { echo "$FAIL_WITH" >&2; exit 100; } ;;
*" --print-uris "*)
    for size in $SIZES; do echo "'http://mirror/$size.deb' $size.deb $size MD5Sum:0"; done ;;
esac
exit 0
FAKE
chmod +x "$dir/bin/"*
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(DIR=$dir LOCKED=2 SIZES="1500000 2600000" PATH="$dir/bin:$PATH" bash "$script" 2>&1); status=$?
[ $status -eq 0 ] || fail "exit status $status with the lock freed after two tries: $out"
[ "$(grep -c 'waiting for it' <<<"$out")" -eq 1 ] || fail "says once that it waits: $out"
grep -q "packages missing: build-essential .* gtkwave xvfb" <<<"$out" || fail "names the packages: $out"
grep -q "downloading about 4 MB" <<<"$out" || fail "says the download size: $out"
# The size as it is, down to nothing at all (every archive in apt's cache).
for case in "13172|downloading about 13 kB" "|nothing to download"; do
    out=$(DIR=$dir LOCKED=0 SIZES="${case%%|*}" PATH="$dir/bin:$PATH" bash "$script" 2>&1)
    grep -q "${case#*|}" <<<"$out" || fail "archives of '${case%%|*}' B: says '${case#*|}': $out"
done
grep -q "^apt-get -o DPkg::Lock::Timeout=600 install -y .*gtkwave" "$dir/calls" ||
    fail "installs with apt's lock timeout: $(cat "$dir/calls")"

rm -f "$dir/calls" "$dir/updates"
out=$(DIR=$dir LOCKED=0 FAIL_WITH="E: The repository is not signed." PATH="$dir/bin:$PATH" \
    bash "$script" 2>&1); status=$?
[ $status -ne 0 ] || fail "another apt error stops it: status $status"
grep -q "not signed" <<<"$out" || fail "shows apt's error: $out"
! grep -q " install " "$dir/calls" || fail "installs nothing after a failed update"

[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
