#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares a capture of the motor lines and the receive pin with keldra-sim's
VCD of the same schedule, with the system tests' tolerances; lists every
difference. Used by scripts/hil.sh.

    hil_compare.py REFERENCE.vcd CAPTURE.vcd [--ppm N] [--from-reset]

Both files are VCDs with the signals motor_enable, motor_open, motor_close and
uart0_rx ('z' reads as 0, as a logic analyser sees an undriven line with its
pull-down). The capture is aligned frame by frame: each burst on the receive
pin is matched with the reference's burst of the same number, and a drive is
compared from the start of the burst before it. A drive before the first burst
is the start-up's: with --from-reset (both files start at the board's reset)
it is compared from time 0, to the tick; without, the capture began after the
start-up, and any drive the capture shows before its first burst is extra.
Exit status 0 when the two agree, 1 with the differences listed, 2 for an
unreadable file or a wrong argument.
"""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from keldra_lines import MS, SIGNALS, US, VcdError, drives, read_vcd, states, violations  # noqa: E402

# The system tests' tolerances: a drive a frame starts begins as the frame's last
# byte arrives (within 20 us); the closing drive every frame starts, reversed at
# once by an accepted open, lasts at most 50 us; everything the tick times (drive
# ends, holds, the drop of a partial frame) falls on a 10 ms tick whose phase
# against the frame is free.
FRAME_START_NS = 20 * US
MOMENTARY_NS = 50 * US
TICK_NS = 10 * MS
# Receive-pin edges further apart than this start a new burst.
BURST_GAP_NS = 2 * MS
# The last edge of a burst can come up to a character (10 bits at 38400 baud)
# before its last stop bit ends.
CHAR_NS = 10 * 10**9 // 38400


def fail(message):
    print(f"hil_compare: {message}", file=sys.stderr)
    sys.exit(2)


def read_levels(path):
    """{signal: [(time_ns, level)]}, the level 0 or 1, changes only."""
    try:
        changes, _ = read_vcd(path, SIGNALS)
    except OSError as e:
        fail(f"cannot read '{path}': {e.strerror}")
    except VcdError as e:
        fail(str(e))
    levels = {}
    for name, seq in changes.items():
        levels[name] = []
        for t, v in seq:
            level = 1 if v == "1" else 0
            if not levels[name] or levels[name][-1][1] != level:
                levels[name].append((t, level))
    return levels


def bursts(rx):
    """[(start, end)] of activity on the receive line."""
    out = []
    for t, level in rx:
        if level == 0 and (not out or t - out[-1][1] > BURST_GAP_NS):
            out.append([t, t])
        elif out:
            out[-1][1] = t
    return [tuple(b) for b in out]


def ms(ns):
    return f"{ns / MS:.3f} ms"


def at(ns):
    return f"{ns / 10**9:.6f} s"


def compare(ref, cap, ppm, from_reset=False):
    diffs = []
    rb, cb = bursts(ref["uart0_rx"]), bursts(cap["uart0_rx"])
    if len(rb) != len(cb):
        diffs.append(
            f"{len(cb)} bursts on the receive pin in the capture, {len(rb)} in the reference"
        )
    pairs = list(zip(rb, cb))
    if not pairs:
        return diffs + ["no frame on the receive pin to align the capture with"]

    def frame_of(t, bs):
        k = None  # before the first burst: the start-up
        for i, (s, _) in enumerate(bs[: len(pairs)]):
            if s <= t:
                k = i
        return k

    def slack(since):
        return since * ppm // 1_000_000

    cap_drives = drives(states(cap))
    used = set()
    for n, (d, start, end) in enumerate(drives(states(ref)), 1):
        k = frame_of(start, rb)
        if k is None:
            if not from_reset:
                continue  # before the capture began
            since, want, framed = start, start, False
        else:
            since = start - rb[k][0]
            want = cb[k][0] + since
            framed = start <= rb[k][1] + CHAR_NS + FRAME_START_NS
        tol = (FRAME_START_NS if framed else TICK_NS) + slack(since)
        what = f"drive {n} ({'opening' if d == 'o' else 'closing'}, {at(start)} in the reference)"
        near = [
            (abs(c[1] - want), i)
            for i, c in enumerate(cap_drives)
            if i not in used and c[0] == d and abs(c[1] - want) <= max(tol, 50 * MS)
        ]
        if not near:
            diffs.append(f"{what}: missing in the capture")
            continue
        off, i = min(near)
        used.add(i)
        got = cap_drives[i]
        if off > tol:
            late = got[1] - want
            diffs.append(
                f"{what}: starts {ms(abs(late))} {'late' if late > 0 else 'early'}"
                f" (tolerance {ms(tol)})"
            )
        if end is not None and got[2] is not None:
            length, got_length = end - start, got[2] - got[1]
            ltol = (MOMENTARY_NS if length <= MOMENTARY_NS else TICK_NS) + slack(length)
            if abs(got_length - length) > ltol:
                diffs.append(
                    f"{what}: lasts {ms(got_length)}, the reference {ms(length)}"
                    f" (tolerance {ms(ltol)})"
                )
    for i, (d, start, _) in enumerate(cap_drives):
        if i not in used:
            diffs.append(
                f"an extra {'opening' if d == 'o' else 'closing'} drive at {at(start)} in the capture"
            )
    for t, why in violations(states(cap)):
        diffs.append(f"{why} at {at(t)} in the capture")
    return diffs


def main(argv):
    usage = "usage: hil_compare.py REFERENCE.vcd CAPTURE.vcd [--ppm N] [--from-reset]"
    args, ppm, from_reset = [], 0, False
    i = 0
    while i < len(argv):
        if argv[i] in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        if argv[i] == "--ppm":
            if i + 1 == len(argv) or not argv[i + 1].isdigit():
                fail(f"--ppm needs a whole number ({usage})")
            ppm = int(argv[i + 1])
            i += 2
        elif argv[i] == "--from-reset":
            from_reset = True
            i += 1
        elif argv[i].startswith("-"):
            fail(f"unknown argument '{argv[i]}' ({usage})")
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 2:
        fail(usage)
    ref, cap = read_levels(args[0]), read_levels(args[1])
    diffs = compare(ref, cap, ppm, from_reset)
    drives_seen = len(drives(states(ref)))
    for d in diffs:
        print(f"difference: {d}")
    print(
        f"{len(diffs)} difference{'s' if len(diffs) != 1 else ''}"
        f" ({drives_seen} drives and {len(bursts(ref['uart0_rx']))} bursts in the reference)"
    )
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
