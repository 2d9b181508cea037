#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/plot_trace.py, run as a program, on real runs: the picture exists, has
the size it was drawn at and shows something, and no two of its labels overlap,
even with frames a fraction of a second apart; bad input is one line and
status 1 (2 for a wrong argument) and leaves an existing picture and the inputs alone.

  plot_trace_test.py PLOT_SCRIPT SIM ELF DIR
"""
import importlib.util
import os
import subprocess
import sys

from matplotlib.text import Text
from PIL import Image

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, verdict, window_checks  # noqa: E402



# name, keldra-sim's sends (IN a check in the image's window, OUT one outside
# it), run length, what the labels must say of the frames and the holds
RUNS = (
    ("demo", ["3s:02IN", "5s:02OUT"], "10s",
     ["open-then-close: accepted", "open-then-close: rejected, closes",
      "hold 1.70 s: ended early by the frame at 5.000 s"]),
    # Each frame's drives and label closer to the next than a label is wide.
    ("frames 0.15 s apart", ["3s:02IN", "3.2s:02OUT", "3.35s:01IN", "3.5s:00IN", "3.6s:02IN"],
     "6s", ["open-then-close: rejected, closes", "\nclose", "open: accepted",
            "hold, 2.10 s to the end of the run"]),
    ("a hold that runs its course", ["3s:02IN"], "10s", ["hold 5.00 s"]),
)


def label_texts(plot_trace, csv, vcd):
    """Every label of the figure, as one string."""
    fig = plot_trace.draw(csv, vcd, 38400)
    texts = "\n".join(t.get_text() for t in fig.axes[0].texts)
    plot_trace.plt.close(fig)
    return texts




def overlapping_labels(plot_trace, csv, vcd):
    """The pairs of the figure's labels whose text boxes overlap, and those outside it."""
    fig = plot_trace.draw(csv, vcd, 38400)
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    texts = fig.axes[0].texts
    boxes = [(t.get_text().replace("\n", " "), Text.get_window_extent(t, renderer)) for t in texts]
    pairs = [(a, b) for i, (a, box_a) in enumerate(boxes) for b, box_b in boxes[i + 1:]
             if box_a.overlaps(box_b)]
    outside = [a for a, box in boxes if not fig.bbox.contains(box.x0, box.y0)
               or not fig.bbox.contains(box.x1, box.y1)]
    plot_trace.plt.close(fig)
    return len(texts), pairs, outside


def main():
    plot, sim, elf, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    sys.path.insert(0, os.path.dirname(os.path.abspath(plot)))  # where it finds keldra_lines
    spec = importlib.util.spec_from_file_location("plot_trace", plot)
    plot_trace = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(plot_trace)
    accepted, rejected = window_checks(elf)
    for n, (name, sends, until, says) in enumerate(RUNS):
        sends = [s.replace("IN", accepted).replace("OUT", rejected) for s in sends]
        csv, vcd, png = (os.path.join(out_dir, f"run{n}." + e) for e in ("csv", "vcd", "png"))
        if os.path.exists(png):
            os.remove(png)
        subprocess.run([sim, "--quiet", "--until", until, *(a for t in sends for a in ("--send", t)),
                        "--trace", csv, "--vcd", vcd, elf], check=True)
        # As documented: the script itself, not through an interpreter.
        r = subprocess.run([plot, csv, vcd, png], capture_output=True, text=True)
        check(r.returncode == 0, f"{name}: plot_trace exits 0: {r.returncode} {r.stderr!r}")
        check(os.path.exists(png), f"{name}: the picture is written")
        if os.path.exists(png):
            with open(png, "rb") as f:
                check(f.read(8) == b"\x89PNG\r\n\x1a\n", f"{name}: it is a PNG")
            image = Image.open(png).convert("RGB")
            check(image.size == (1200, 500), f"{name}: drawn at 1200 x 500 pixels: {image.size}")
            colours = image.getcolors(maxcolors=1 << 20) or []
            check(len(colours) > 50, f"{name}: not a blank picture: {len(colours)} colours")
            check(os.path.getsize(png) > 15000,
                  f"{name}: a picture of some detail: {os.path.getsize(png)} B")
        count, pairs, outside = overlapping_labels(plot_trace, csv, vcd)
        check(count >= 2 * len(sends), f"{name}: a label for each frame and its drives: {count}")
        check(not pairs, f"{name}: no two labels overlap: {pairs}")
        check(not outside, f"{name}: every label inside the picture: {outside}")
        texts = label_texts(plot_trace, csv, vcd)
        for text in says:
            check(text in texts, f"{name}: a label says {text!r}: {texts!r}")

    csv, vcd, png = (os.path.join(out_dir, "run0." + e) for e in ("csv", "vcd", "png"))
    before = open(png, "rb").read() if os.path.exists(png) else b""
    bad_csv = os.path.join(out_dir, "bad.csv")
    with open(bad_csv, "w") as f:
        f.write("time,a,b\n1,2,3\n")
    trace, waves = open(csv, "rb").read(), open(vcd, "rb").read()
    for args, status, says in (
            ([bad_csv, vcd, png], 1, "not a keldra-sim trace"),
            ([csv, os.path.join(out_dir, "missing.vcd"), png], 1, "No such file"),
            # Unbounded inputs are refused unread; an input is never the picture.
            ([csv, "/dev/zero", png], 1, "'/dev/zero' is not a regular file"),
            ([csv, vcd, csv], 1, f"the picture cannot go to '{csv}': it is the input"),
            ([csv, vcd, png, "--baud", "0"], 2, "--baud: 0 is not a baud from 1 to 24000000"),
            ([csv, vcd, png, "--baud", "-5"], 2, "--baud: -5 is not a baud"),
            ([csv, vcd, png, "--frobnicate"], 2, "unrecognized arguments: --frobnicate")):
        r = subprocess.run([sys.executable, plot, *args], capture_output=True, text=True)
        check(r.returncode == status and says in r.stderr and r.stderr.count("\n") == 1,
              f"{args}: status {status} and one line with '{says}': {r.returncode} {r.stderr!r}")
        check(open(png, "rb").read() == before, f"{args}: the existing picture is unchanged")
        check(open(csv, "rb").read() == trace and open(vcd, "rb").read() == waves,
              f"{args}: the inputs are unchanged")

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
