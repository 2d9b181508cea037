#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keldra-sim's GTKWave save file, read as a file and seen in GTKWave.

  gtkw_test.py content SIM ELF DIR   the save file names the VCD, its four
                                     signals and a zoom that fits the run;
                                     --gtkw's argument errors
  gtkw_test.py view SIM ELF DIR      GTKWave under Xvfb opens the save file;
                                     a screenshot shows the four traces with
                                     the whole run in view

The run: an accepted open-then-close frame at 3 s and a rejected frame at 5 s,
until 10 s. Exit 0 when every check holds, 1 otherwise, 77 (skipped) when the
virtual display cannot start.
"""
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, verdict, window_checks  # noqa: E402

UNTIL_S = 10


def run_sim(sim, elf, out_dir, *extra):
    paths = {k: os.path.join(out_dir, "run." + k) for k in ("vcd", "gtkw", "csv")}
    accepted, rejected = window_checks(elf)
    cmd = [sim, "--until", f"{UNTIL_S}s", "--send", f"3s:02{accepted}", "--send", f"5s:02{rejected}",
           "--trace", paths["csv"], "--vcd", paths["vcd"], "--gtkw", paths["gtkw"], *extra, elf]
    subprocess.run(cmd, check=True)
    return paths


def vcd_signals_and_end(vcd_path):
    text = open(vcd_path).read()
    scope = re.search(r"\$scope module (\S+) \$end", text).group(1)
    names = re.findall(r"\$var wire 1 \S+ (\S+) \$end", text)
    stamps = [int(t) for t in re.findall(r"^#(\d+)$", text, re.M)]
    return [f"{scope}.{n}" for n in names], max(stamps)


def content(sim, elf, out_dir):
    paths = run_sim(sim, elf, out_dir)
    signals, end_ns = vcd_signals_and_end(paths["vcd"])
    save = open(paths["gtkw"]).read()
    lines = save.splitlines()

    dumpfile = re.search(r'^\[dumpfile\] "(.*)"$', save, re.M)
    check(dumpfile and dumpfile.group(1) == "run.vcd",
          f"[dumpfile] names the VCD from the save file's directory: {dumpfile and dumpfile.group(1)}")
    check(os.path.abspath(out_dir) not in save, "no absolute path in the save file")
    # The traces are the lines after the flags line, in the VCD's order.
    flags = next((i for i, l in enumerate(lines) if l.startswith("@")), None)
    listed = [l for l in lines[flags + 1:] if not l.startswith("[")] if flags is not None else []
    check(listed == signals, f"the save file lists the VCD's signals {signals}: {listed}")
    check(len(signals) == 4, f"four signals in the VCD: {signals}")

    size = re.search(r"^\[size\] (\d+) (\d+)$", save, re.M)
    zoom = re.search(r"^\*(-?[\d.]+) ", save, re.M)
    check(size and zoom, "window size and zoom present")
    if size and zoom:
        # GTKWave shows 2^-zoom time units per 200 pixels.
        ns_per_px = 2 ** -float(zoom.group(1)) / 200
        run_px = end_ns / ns_per_px
        width = int(size.group(1))
        check(0.4 * width < run_px < width,
              f"the run ({end_ns} ns) spans {run_px:.0f} px of the {width} px window")

    usage = [
        ([sim, "--gtkw", os.path.join(out_dir, "x.gtkw"), elf], "--gtkw needs --vcd"),
        ([sim, "--vcd", "-", "--gtkw", os.path.join(out_dir, "x.gtkw"), elf], "--gtkw needs --vcd"),
        ([sim, "--vcd", paths["vcd"], "--gtkw", "/nonexistent-dir/x.gtkw", elf],
         "cannot write GTKWave save file"),
    ]
    for cmd, says in usage:
        r = subprocess.run(cmd, capture_output=True, text=True)
        check(r.returncode == 2 and says in r.stderr and r.stderr.count("\n") == 1,
              f"{' '.join(cmd[1:-1])}: status 2 and one line with '{says}': "
              f"{r.returncode} {r.stderr!r}")


def start_display():
    """Xvfb on a free display number, or None with the reason printed."""
    read_fd, write_fd = os.pipe()
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 "1280x720x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    except OSError as e:
        print(f"SKIP: cannot start Xvfb: {e}")
        return None, None
    os.close(write_fd)
    os.set_blocking(read_fd, False)
    number = b""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not number.endswith(b"\n"):
        if xvfb.poll() is not None:
            break
        try:
            number += os.read(read_fd, 16)
        except BlockingIOError:
            time.sleep(0.1)
    os.close(read_fd)
    if not number.strip():
        xvfb.kill()
        print("SKIP: Xvfb did not start a display")
        return None, None
    return xvfb, ":" + number.decode().strip()


def is_trace(px):
    # GTKWave draws a one-bit trace green: bright when high, darker when low.
    r, g, b = px[:3]
    return g >= 100 and r < 80 and b < 80


def screenshot_until_stable(display, timeout_s=30):
    from PIL import ImageGrab
    last, last_count = None, -1
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        time.sleep(0.5)
        shot = ImageGrab.grab(xdisplay=display)
        count = sum(1 for px in shot.getdata() if is_trace(px))
        if count > 0 and count == last_count:
            return shot
        last, last_count = shot, count
    return last


def view(sim, elf, out_dir):
    paths = run_sim(sim, elf, out_dir)
    rows = [l.split(",") for l in open(paths["csv"]).read().splitlines()[1:]]
    # The time of the last level change of the driven motor lines.
    changes = [float(r[1]) for prev, r in zip(rows, rows[1:])
               if prev[2:] != r[2:] and "Z" not in prev[2:]]
    t_last = changes[-1]

    xvfb, display = start_display()
    if xvfb is None:
        return 77
    # The pair moved together elsewhere, opened from another directory.
    moved = os.path.join(out_dir, "moved", "elsewhere")
    os.makedirs(moved, exist_ok=True)
    for k in ("gtkw", "vcd"):
        os.replace(paths[k], os.path.join(moved, "run." + k))
    gtkwave = subprocess.Popen(["gtkwave", os.path.join("elsewhere", "run.gtkw")],
                               env=dict(os.environ, DISPLAY=display), cwd=os.path.dirname(moved),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shot = screenshot_until_stable(display)
    finally:
        gtkwave.terminate()
        gtkwave.wait()
        xvfb.terminate()
        xvfb.wait()
    shot_path = os.path.join(out_dir, "gtkwave.png")
    shot.save(shot_path)
    print("screenshot:", shot_path, shot.size)

    w, h = shot.size
    px = shot.load()
    green = [[is_trace(px[x, y]) for x in range(w)] for y in range(h)]
    # Trace rows: long horizontal green runs (a line level held over the run).
    long_rows = [y for y in range(h) if sum(green[y]) >= 200]
    bands = [y for i, y in enumerate(long_rows) if i == 0 or y - long_rows[i - 1] > 2]
    check(len(bands) >= 4, f"at least four trace lines drawn across the pane: {len(bands)}")
    # Edges: columns with a vertical green run of 6 px or more.
    edges = []
    for x in range(w):
        run = best = 0
        for y in range(h):
            run = run + 1 if green[y][x] else 0
            best = max(best, run)
        if best >= 6 and (not edges or x - edges[-1] > 2):
            edges.append(x)
    check(len(edges) >= 4, f"at least four level changes in view: {edges}")
    if edges and long_rows:
        # Time 0 is where the traces begin, the last level change is the last edge:
        # together they give the scale, and the scale says where the run ends.
        left = min(x for y in long_rows for x in range(w) if green[y][x])
        right = max(x for y in long_rows for x in range(w) if green[y][x])
        end_x = left + UNTIL_S * (edges[-1] - left) / t_last
        check(edges[-1] > left and abs(right - end_x) <= 0.03 * (end_x - left) and end_x < w,
              f"the traces run from x={left} to x={right}, the end of the run at "
              f"{UNTIL_S} s is at x={end_x:.0f} of {w}")
    return 0


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("content", "view"):
        print(__doc__)
        return 2
    mode, sim, elf, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    status = content(sim, elf, out_dir) if mode == "content" else view(sim, elf, out_dir)
    if status == 77:
        return 77
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
