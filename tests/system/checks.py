"""Checks for the Python tests: each failed check is printed and counted, and
verdict() turns the count into the exit status."""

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
