#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/hil.sh end to end, keldra-sim's VCD standing in for the analyser's
# capture (read through sigrok-cli's VCD input), altered as a faulty board would
# show it.
#   hil_test.sh SIM IMAGE CASE
# CASE: same (no difference), open-delayed-2ms, drive-missing, frame-ignored,
# startup-drive (an extra drive before the first frame), late-frame (no
# difference for a frame past 2^31 us).
set -euo pipefail
sim=$1 image=$2 case=$3
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
schedule=$repo/scripts/hil-schedules/actions.send
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL ($case): $*" >&2
    sed 's/^/  /' "$work/out" "$work/err" >&2 2>/dev/null || true
    exit 1
}

# The board's capture: the emulator's run of the schedule, or of the schedule
# with the last frame's check outside the window (a board that ignores it),
# with the check values of the image's window.
until=25s
if [ "$case" = late-frame ]; then
    schedule=$work/late.send
    printf '2150.5s 02{inside}\n' >"$schedule"
    until=2158s
fi
if [ "$case" = frame-ignored ]; then
    sed 's/^17s 02{inside}$/17s 02{lower}/' "$schedule" >"$work/board.template"
    cmp -s "$schedule" "$work/board.template" && fail "the schedule has no frame at 17s to alter"
else
    cp "$schedule" "$work/board.template"
fi
bash "$repo/scripts/check-window.sh" "$image" "$work/board.template" >"$work/board.send"
"$sim" --quiet --until "$until" --send-file "$work/board.send" --vcd "$work/board.vcd" "$image"

# Edits of the VCD's value changes: one line moved later or its changes
# dropped from FROM_NS on, or a drive of it added from FROM_NS to TO_NS (with
# enable high).
alter() { # SIGNAL_ID FROM_NS SHIFT_NS|drop|add [TO_NS]
    python3 - "$work/board.vcd" "$@" <<'PY'
import sys
path, ident, since, what = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
head, body = open(path).read().split("$enddefinitions $end\n")
changes, now = [], 0
for line in body.split("\n"):
    if line.startswith("#"):
        now = int(line[1:])
    elif line[1:] == ident and now >= since and what != "add":
        if what != "drop":
            changes.append((now + int(what), line))
        continue
    elif line and not line.startswith("$"):
        changes.append((now, line))
if what == "add":
    until = int(sys.argv[5])
    changes += [(since, "1e"), (since, "1" + ident), (until, "0" + ident), (until, "0e")]
out = [head + "$enddefinitions $end\n#0\n$dumpvars"]
last = 0
for t, line in sorted(changes, key=lambda c: c[0]):
    if t != last:
        out.append(f"#{t}")
        last = t
    out.append(line)
open(path, "w").write("\n".join(out) + "\n")
PY
}
case "$case" in
same | frame-ignored | late-frame) ;;
open-delayed-2ms) alter o 1000000000 2000000 ;;
drive-missing) alter c 17500000000 drop ;; # the held closing drive of the open-then-close
startup-drive) alter o 1180000000 add 1480000000 ;;
*) fail "unknown case" ;;
esac

status=0
bash "$repo/scripts/hil.sh" --capture-vcd "$work/board.vcd" --schedule "$schedule" --sim "$sim" \
    --image "$image" --report "$work/report" >"$work/out" 2>"$work/err" || status=$?
cmp -s "$work/out" "$work/report" || fail "the report file differs from what was printed"
diffs=$(grep -c '^  ' "$work/report" || true)
expect() { grep -q -- "$1" "$work/report" || fail "no difference reads '$1'"; }
case "$case" in
same | late-frame)
    [ "$status" -eq 0 ] || fail "exit status $status for an unaltered capture"
    [ "$diffs" -eq 0 ] || fail "$diffs differences for an unaltered capture"
    ;;
*)
    [ "$status" -eq 1 ] || fail "exit status $status (want 1)"
    grep -q "hil: $diffs difference(s)" "$work/err" || fail "the exit message does not count $diffs"
    ;;
esac
case "$case" in
open-delayed-2ms)
    expect "drive 3 (opening, 3.00103[0-9] s in the reference): starts 2.000 ms late"
    expect "a direction line high while enable is low at 3.29"
    ;;
drive-missing) expect "drive 7 (closing, 22.296679 s in the reference): missing in the capture" ;;
frame-ignored)
    # The closing drive the frame starts goes on instead of being reversed.
    expect "drive 5 (closing, 17.001031 s in the reference): lasts 29[0-9].[0-9]* ms"
    expect "drive 6 (opening, 17.00103[0-9] s in the reference): missing in the capture"
    expect "drive 7 (closing, 22.296679 s in the reference): missing in the capture"
    ;;
startup-drive)
    [ "$diffs" -eq 1 ] || fail "$diffs differences for one extra drive"
    expect "an extra opening drive at 1.180000 s in the capture"
    ;;
late-frame) grep -q "(4 drives and 1 bursts in the reference)" "$work/report" || fail "not the late frame's drives" ;;
esac
echo "hil: $case: $diffs difference(s), as expected"
