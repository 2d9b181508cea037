#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two clean builds of the firmware preset from one commit, in checkouts at
# different paths (one holding a space), give byte-identical image files, and
# the memory report names that commit.
#   reproducible_build_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The tree as it stands (tracked and untracked files, not ignored ones), made
# one commit of its own with fixed dates, and cloned to a second path.
a=$work/a
b="$work/b with space/deeper/checkout"
mkdir -p "$a"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$src" && tar --null -T - -cf -) | tar -C "$a" -xf -
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_AUTHOR_DATE=2000-01-01T00:00:00Z
export GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid GIT_COMMITTER_DATE=2000-01-01T00:00:00Z
git -C "$a" init -q
git -C "$a" add -A
git -C "$a" commit -q -m tree
git clone -q "$a" "$b"
commit=$(git -C "$a" rev-parse --short=12 HEAD)

for tree in "$a" "$b"; do
    (cd "$tree" && cmake --preset firmware >/dev/null && cmake --build --preset firmware >/dev/null) ||
        fail "the firmware preset does not build in '$tree'"
done
out=build/firmware/firmware
for f in keldra.elf keldra.hex keldra.bin keldra.map cmdlink.o keldra-probe.elf memory-report.txt; do
    cmp "$a/$out/$f" "$b/$out/$f" || fail "$f differs between the checkouts"
done
grep -q "^  version: keldra [0-9.]* ($commit)$" "$a/$out/memory-report.txt" ||
    fail "the memory report does not name the commit $commit: $(grep version "$a/$out/memory-report.txt")"
# Neither path is left anywhere in the image files.
for f in keldra.elf keldra-probe.elf cmdlink.o keldra.map; do
    ! grep -q -a -F "$work" "$b/$out/$f" || fail "$f holds the checkout's path"
done
echo "the image files are byte-identical from '$a' and '$b', built from $commit"
