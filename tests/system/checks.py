# SPDX-License-Identifier: MIT
"""Checks for the Python tests: each failed check is printed and counted, and
verdict() turns the count into the exit status; and the check values of an
image's window, to send it."""
import os
import subprocess

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what)


def verdict():
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    print("all checks hold")
    return 0


def window_checks(elf):
    """A check inside the image's window and one outside it, as
    scripts/check-window.sh reads them from the image: (first, lower)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "check-window.sh")
    lower, first = subprocess.run(["bash", script, elf], check=True, capture_output=True,
                                  text=True).stdout.split()[:2]
    return first, lower
