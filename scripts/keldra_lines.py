# SPDX-License-Identifier: MIT
"""The motor lines as the scripts read them from keldra-sim's trace CSV and VCD
(or a logic analyser's VCD of the board): their names, the time units, the one
VCD reader, what a drive is and the invariant every state of the lines keeps.
tests/support/keldra_lines.hpp says the same for the C++ tests.
"""

# The trace CSV's line columns (after cycle and time_s) and the VCD's signals.
LINES = ("enable", "open", "close")
SIGNALS = ("motor_enable", "motor_open", "motor_close", "uart0_rx")
MOTOR_SIGNALS = SIGNALS[:3]

US = 1000  # ns
MS = 1000 * US


class VcdError(ValueError):
    """A file that is no VCD of the signals asked for."""


def read_vcd(path, names):
    """The value changes of the one-bit signals `names`, as written:
    ({name: [(time_ns, '0'|'1'|'x'|'z')]}, the last time stamp in ns).
    OSError when the file cannot be read, VcdError when it is no VCD of them."""
    with open(path, encoding="ascii", errors="replace") as f:
        tokens = f.read().split()
    scale = {"s": 10**9, "ms": 10**6, "us": 10**3, "ns": 1, "ps": 10**-3, "fs": 10**-6}
    ns_per_unit, ids, i = 1, {}, 0
    while i < len(tokens) and tokens[i] != "$enddefinitions":
        if tokens[i] == "$timescale":
            spec = "".join(tokens[i + 1 : tokens.index("$end", i)])
            digits = "".join(c for c in spec if c.isdigit()) or "1"
            unit = spec[len(digits) :]
            if unit not in scale:
                raise VcdError(f"'{path}': timescale '{spec}' not understood")
            ns_per_unit = int(digits) * scale[unit]
        elif tokens[i] == "$var":
            ids[tokens[i + 3]] = tokens[i + 4]
        i += 1
    if i == len(tokens) or not set(names) <= set(ids.values()):
        raise VcdError(f"'{path}' is not a VCD of {', '.join(names)}")
    changes = {name: [] for name in names}
    now = end = 0
    for tok in tokens[i:]:
        if tok.startswith("#"):
            stamp = tok[1:]
            # Whole numbers exactly: a float keeps 53 bits, a VCD's times may need more.
            now = int(stamp) * ns_per_unit if stamp.isdigit() else int(float(stamp) * ns_per_unit)
            end = max(end, now)
        elif tok[0] in "01xzXZ" and ids.get(tok[1:]) in changes:
            changes[ids[tok[1:]]].append((now, tok[0].lower()))
    return changes, end


def states(levels):
    """[(time, enable, open, close)] at every change of the three motor lines,
    from {signal: [(time, level)]} of MOTOR_SIGNALS."""
    events = sorted((t, k, v) for k, s in enumerate(MOTOR_SIGNALS) for t, v in levels[s])
    level, out = [0, 0, 0], []
    for t, k, v in events:
        level[k] = v
        if out and out[-1][0] == t:
            out[-1] = (t, *level)
        else:
            out.append((t, *level))
    return out


def direction(enable, open_, close):
    """'o' or 'c' for lines that drive (enable and one direction line high),
    None for the others."""
    if enable and open_ and not close:
        return "o"
    if enable and close and not open_:
        return "c"
    return None


def drives(line_states, end=None):
    """[(direction, start, end)] of the drives in [(time, enable, open, close)];
    a drive lasts through changes that keep it, and the last one ends at `end`."""
    out = []
    for i, (t, e, o, c) in enumerate(line_states):
        d = direction(e, o, c)
        stop = line_states[i + 1][0] if i + 1 < len(line_states) else end
        if d and out and out[-1][0] == d and out[-1][2] == t:
            out[-1] = (d, out[-1][1], stop)
        elif d:
            out.append((d, t, stop))
    return out


def violations(line_states):
    """[(time, why)] where the lines break their invariant: never both direction
    lines high, a direction line high only with enable."""
    out = []
    for t, e, o, c in line_states:
        if o and c:
            out.append((t, "open and close high together"))
        elif (o or c) and not e:
            out.append((t, "a direction line high while enable is low"))
    return out
