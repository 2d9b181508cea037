#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Timing diagram of a keldra-sim run: enable, open and close from the trace CSV
and the receive line from the VCD, with each movement and each received frame
labelled.

  plot_trace.py TRACE.csv WAVES.vcd OUT.png [--baud N]

Needs Debian's python3-matplotlib (it runs with /usr/bin/python3). The inputs
are regular files of at most 256 MiB; OUT.png may not be one of them. Exit
status 0 with the picture written, 1 for an input that cannot be used or an
output that cannot be written, 2 for wrong arguments (one line each).
"""
import argparse
import bisect
import os
import stat
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.text import Annotation, Text  # noqa: E402
from matplotlib.transforms import offset_copy  # noqa: E402

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from keldra_lines import LINES, drives, read_vcd  # noqa: E402


def read_trace(path):
    """[(time_s, {line: '0'|'1'|'Z'})] from keldra-sim's trace CSV."""
    with open(path) as f:
        header = f.readline().strip().split(",")
        if header != ["cycle", "time_s", *LINES]:
            raise ValueError(f"{path}: not a keldra-sim trace (header {header})")
        rows = []
        for line in f:
            cols = line.strip().split(",")
            rows.append((float(cols[1]), dict(zip(LINES, cols[2:]))))
    if not rows:
        raise ValueError(f"{path}: no rows")
    return rows


def read_vcd_signal(path, name):
    """[(time_s, '0'|'1'|'x'|'z')] of one one-bit signal, and the VCD's last time."""
    changes, end = read_vcd(path, (name,))
    return [(t * 1e-9, v) for t, v in changes[name]], end * 1e-9


def decode_uart(changes, baud):
    """8N1 bytes on an idle-high line: [(start_s, byte)]."""
    times = [t for t, _ in changes]

    def level(t):
        i = bisect.bisect_right(times, t) - 1
        return changes[i][1] if i >= 0 else "1"

    frames, t_free = [], -1.0
    bit = 1.0 / baud
    for (t, v), (_, before) in zip(changes[1:], changes):
        if v != "0" or before != "1" or t < t_free:
            continue
        value = sum(1 << n for n in range(8) if level(t + (1.5 + n) * bit) == "1")
        frames.append((t, value))
        t_free = t + 9.5 * bit
    return frames


def group_bursts(frames, gap_s):
    """Bytes that follow each other within gap_s as one burst: [(start_s, [bytes])]."""
    bursts = []
    for t, b in frames:
        if bursts and t - bursts[-1][2] < gap_s:
            bursts[-1][1].append(b)
            bursts[-1][2] = t
        else:
            bursts.append([t, [b], t])
    return [(start, data) for start, data, _ in bursts]


def movements(rows, end):
    """The drives: [(start_s, end_s, 'opening'|'closing')]."""
    states = [(t, *(lv[line] == "1" for line in LINES)) for t, lv in rows]
    return [(start, stop, "opening" if d == "o" else "closing")
            for d, start, stop in drives(states, end)]


# A frame's effect shows within microseconds of its last stop bit: a closing
# drive at once, reversed into an opening one when an open is accepted.
REACTION_S = 0.002
ACTIONS = {0: "open", 1: "close", 2: "open-then-close"}


def first_move(moves, since, until):
    """The first movement that starts in [since, until], or None."""
    return next((d for d in moves if since <= d[0] <= until), None)


def verdicts(bursts, moves, baud):
    """What each burst did, as its label's last line, and the holds of the
    open-then-close frames accepted: ([text], [(start_s, end_s, cut_by_s or None)])."""
    texts, holds = [], []
    ends = [start + len(data) * 10.0 / baud for start, data in bursts]
    for (start, data), done in zip(bursts, ends):
        if len(data) < 4:
            texts.append("partial: dropped")
            continue
        action = ACTIONS.get(data[0])
        # The receiver takes the last byte at its stop bit, before the frame's end.
        opening = first_move([d for d in moves if d[2] == "opening"], start, done + REACTION_S)
        if action in ("open", "open-then-close"):
            texts.append(f"{action}: " + ("accepted" if opening else "rejected, closes"))
        elif action == "close":
            texts.append("close")
        else:
            texts.append(f"action {data[0]}: closes")
        if action == "open-then-close" and opening:
            hold_start = opening[1]
            following = next((d for d in moves if d[0] >= hold_start), None)
            hold_end = following[0] if following else None
            # Ended early when a frame's own closing drive is what ended it.
            cut = next((b[0] for b, e in zip(bursts, ends) if hold_end is not None
                        and hold_start < b[0] < hold_end <= e + REACTION_S), None)
            holds.append((hold_start, hold_end, cut))
    return texts, holds


def step_xy(points, end, y0):
    """Step-plot coordinates; 'Z' at mid-height."""
    level = {"0": 0.0, "1": 0.8, "z": 0.4, "Z": 0.4, "x": 0.4}
    xs, ys = [], []
    for (t, v), nxt in zip(points, points[1:] + [(end, None)]):
        xs += [t, nxt[0]]
        ys += [y0 + level[v], y0 + level[v]]
    return xs, ys


def rows_apart(spans, gap):
    """A row for each (left, right) span, lowest first, so that spans sharing a
    row are at least gap apart: [row]."""
    row_ends, rows = [], [0] * len(spans)
    for i in sorted(range(len(spans)), key=lambda i: spans[i][0]):
        left, right = spans[i]
        row = next((r for r, e in enumerate(row_ends) if left >= e + gap), len(row_ends))
        if row == len(row_ends):
            row_ends.append(right)
        row_ends[row] = right
        rows[i] = row
    return rows


def stagger(fig, ax, labels, direction):
    """Moves labels (texts or annotations, at their first row) into rows by points
    up (direction 1) or down (-1), so that no two overlap; returns the rows' height
    in pixels and the number of rows."""
    if not labels:
        return 0.0, 0
    renderer = fig.canvas.get_renderer()
    boxes = [Text.get_window_extent(t, renderer) for t in labels]
    height = max(b.height for b in boxes) + 3
    rows = rows_apart([(b.x0, b.x1) for b in boxes], gap=6)
    for label, row in zip(labels, rows):
        shifted = offset_copy(ax.transData, fig=fig, y=direction * row * height * 72 / fig.dpi,
                              units="points")
        if isinstance(label, Annotation):
            label.anncoords = shifted
        else:
            label.set_transform(shifted)
        label.set_zorder(4 - row / 100)  # nearer rows on top of the arrows of farther ones
    return height, max(rows) + 1


def draw(trace_path, vcd_path, baud):
    """The timing diagram as a matplotlib figure."""
    rows = read_trace(trace_path)
    rx, end = read_vcd_signal(vcd_path, "uart0_rx")
    end = max(end, rows[-1][0])
    fig, ax = plt.subplots(figsize=(12, 5), dpi=100)
    names = ["uart0_rx", *reversed(LINES)]
    series = {line: [(t, lv[line]) for t, lv in rows] for line in LINES}
    series["uart0_rx"] = rx or [(0.0, "1")]
    colours = {"enable": "tab:green", "open": "tab:blue", "close": "tab:red", "uart0_rx": "black"}
    for row, name in enumerate(names):
        xs, ys = step_xy(series[name], end, row * 1.5)
        ax.plot(xs, ys, color=colours[name], linewidth=1.4, drawstyle="default")
    ax.set_yticks([row * 1.5 + 0.4 for row in range(len(names))])
    ax.set_yticklabels(["receive (uart0_rx)", "close", "open", "enable"])

    top = len(names) * 1.5
    bottom, ceiling = -1.3, top + 1.1
    ax.set_xlim(0, end)
    ax.set_ylim(bottom, ceiling)
    ax.set_xlabel("time since reset (s)")
    ax.set_title("keldra on the emulated board: motor lines and receive line")
    ax.grid(axis="x", color="0.85")
    undriven = [t for t, lv in rows if "Z" not in lv.values()]
    if undriven:
        ax.axvspan(0, undriven[0], color="0.9")
        ax.text(undriven[0] / 2, top - 0.3, f"start-up wait, lines undriven ({undriven[0]:.2f} s)",
                ha="center", va="top", fontsize=9)
    # Labels over the drives and under the frames, in as many rows as they need
    # not to overlap (frames or drives less than a label's width apart).
    box = {"boxstyle": "square,pad=0.1", "facecolor": "white", "edgecolor": "none"}
    drive_labels = []
    moves = movements(rows, end)
    for start, stop, kind in moves:
        ax.axvspan(start, stop, color="tab:blue" if kind == "opening" else "tab:red", alpha=0.12)
        if stop - start < end / 200:
            continue  # a drive replaced at once (a frame's close before its open): too thin
        drive_labels.append(ax.text((start + stop) / 2, top - 0.05,
                                    f"{kind}\n{(stop - start) * 1000:.0f} ms",
                                    ha="center", va="bottom", fontsize=8, bbox=box))
    bursts = group_bursts(decode_uart(rx, baud), gap_s=3.0 / baud * 10)
    effects, holds = verdicts(bursts, moves, baud)
    frame_labels = [
        ax.annotate(f"frame {''.join(f'{b:02X}' for b in data)}\nat {start:.3f} s\n{effect}",
                    xy=(start, 0.8), xytext=(start, -0.35), ha="center", va="top", fontsize=8,
                    bbox=box, arrowprops={"arrowstyle": "->", "color": "0.4"},
                    color="tab:red" if "rejected" in effect else "black")
        for (start, data), effect in zip(bursts, effects)]
    # The hold of each open-then-close accepted, and what ended it, between the
    # open and enable lines.
    for hold_start, hold_end, cut in holds:
        stop = hold_end if hold_end is not None else end
        y = 3 * 1.5 - 0.35
        ax.annotate("", xy=(hold_start, y), xytext=(stop, y),
                    arrowprops={"arrowstyle": "<->", "color": "0.3"})
        if cut is not None:
            what = f"hold {stop - hold_start:.2f} s: ended early by the frame at {cut:.3f} s"
        elif hold_end is None:
            what = f"hold, {stop - hold_start:.2f} s to the end of the run"
        else:
            what = f"hold {stop - hold_start:.2f} s"
        ax.text((hold_start + stop) / 2, y + 0.05, what, ha="center", va="bottom", fontsize=8,
                color="tab:red" if cut is not None else "black")
    fig.tight_layout()
    fig.canvas.draw()
    up_height, up_rows = stagger(fig, ax, drive_labels, 1)
    down_height, down_rows = stagger(fig, ax, frame_labels, -1)
    # Room for the extra rows: the axes keep their size, the data range grows.
    extra_up = up_height * max(up_rows - 1, 0)
    extra_down = down_height * max(down_rows - 1, 0)
    pixels = ax.bbox.height
    per_unit = max(pixels - extra_up - extra_down, pixels / 4) / (ceiling - bottom)
    ax.set_ylim(bottom - extra_down / per_unit, ceiling + extra_up / per_unit)
    return fig


def plot(trace_path, vcd_path, out_path, baud):
    fig = draw(trace_path, vcd_path, baud)
    # Written aside and moved into place: a failed run leaves an existing picture as it was.
    partial = out_path + ".partial.png"
    try:
        fig.savefig(partial)
        os.replace(partial, out_path)
    finally:
        plt.close(fig)
        if os.path.exists(partial):
            os.remove(partial)


# Far beyond the trace and VCD of any run keldra-sim can make; an endless or
# absurd input (a device, a FIFO, a huge file) is refused before it is read.
MAX_INPUT = 256 * 1024 * 1024
MAX_BAUD = 24_000_000  # as keldra-sim: a bit no shorter than a clock cycle


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        print(f"plot_trace: {message} (see --help)", file=sys.stderr)
        sys.exit(2)


def baud(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if not 1 <= value <= MAX_BAUD:
        raise argparse.ArgumentTypeError(f"{value} is not a baud from 1 to {MAX_BAUD}")
    return value


def check_files(inputs, out):
    """Raises ValueError for an input that is not a bounded regular file, or an
    output that would replace an input."""
    for path in inputs:
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode):
            raise ValueError(f"'{path}' is not a regular file")
        if st.st_size > MAX_INPUT:
            raise ValueError(f"'{path}' is larger than {MAX_INPUT // (1024 * 1024)} MiB")
    for target in (out, out + ".partial.png"):
        for path in inputs:
            if os.path.exists(target) and os.path.samefile(target, path):
                raise ValueError(f"the picture cannot go to '{out}': it is the input '{path}'")


def main(argv):
    p = OneLineParser(description=__doc__.split("\n\n")[0])
    p.add_argument("trace")
    p.add_argument("vcd")
    p.add_argument("out")
    p.add_argument("--baud", type=baud, default=38400)
    a = p.parse_args(argv)
    try:
        check_files([a.trace, a.vcd], a.out)
        plot(a.trace, a.vcd, a.out, a.baud)
    except OSError as e:
        print(f"plot_trace: '{e.filename}': {e.strerror}" if e.filename else f"plot_trace: {e}",
              file=sys.stderr)
        return 1
    except (ValueError, IndexError, KeyError) as e:
        print(f"plot_trace: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
