#!/usr/bin/python3
"""scripts/plot_trace.py on a real run: the picture exists, has the size it was
drawn at and shows something; bad input is one line and status 1 and leaves an
existing picture alone.

  plot_trace_test.py PLOT_SCRIPT SIM ELF DIR
"""
import os
import subprocess
import sys

from PIL import Image

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, verdict  # noqa: E402



def main():
    plot, sim, elf, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    csv, vcd, png = (os.path.join(out_dir, "run." + e) for e in ("csv", "vcd", "png"))
    if os.path.exists(png):
        os.remove(png)
    subprocess.run([sim, "--until", "10s", "--send", "3s:02A5C301", "--send", "5s:02A5C300",
                    "--trace", csv, "--vcd", vcd, elf], check=True)
    r = subprocess.run([sys.executable, plot, csv, vcd, png], capture_output=True, text=True)
    check(r.returncode == 0, f"plot_trace exits 0: {r.returncode} {r.stderr!r}")
    check(os.path.exists(png), "the picture is written")
    if os.path.exists(png):
        with open(png, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "it is a PNG")
        image = Image.open(png).convert("RGB")
        check(image.size == (1200, 500), f"drawn at 1200 x 500 pixels: {image.size}")
        colours = image.getcolors(maxcolors=1 << 20) or []
        check(len(colours) > 50, f"not a blank picture: {len(colours)} colours")
        check(os.path.getsize(png) > 15000, f"a picture of some detail: {os.path.getsize(png)} B")

    before = open(png, "rb").read() if os.path.exists(png) else b""
    bad_csv = os.path.join(out_dir, "bad.csv")
    with open(bad_csv, "w") as f:
        f.write("time,a,b\n1,2,3\n")
    for args, says in (([bad_csv, vcd, png], "not a keldra-sim trace"),
                       ([csv, os.path.join(out_dir, "missing.vcd"), png], "No such file")):
        r = subprocess.run([sys.executable, plot, *args], capture_output=True, text=True)
        check(r.returncode == 1 and says in r.stderr and r.stderr.count("\n") == 1,
              f"{args}: status 1 and one line with '{says}': {r.returncode} {r.stderr!r}")
        check(open(png, "rb").read() == before, f"{args}: the existing picture is unchanged")

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
