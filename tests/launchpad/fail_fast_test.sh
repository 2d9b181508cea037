#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bringup.sh and hil.sh stop at once, with the reason, when what they need is
# not there: a table of cases, each with its status, its last line on standard
# error and what must not have happened.
#   fail_fast_test.sh SIM SEND PROBE_ELF IMAGE
set -uo pipefail
sim=$1 send=$2 probe=$3 image=$4
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A terminal to send on, servers that say nothing or garbage, and a port nothing listens on.
python3 - "$work" <<'PY' &
import os, socket, sys, threading, time
work = sys.argv[1]
_, slave = os.openpty()
os.symlink(os.ttyname(slave), os.path.join(work, "tty"))
def serve(name, garbage):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    with open(os.path.join(work, name + ".tmp"), "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(os.path.join(work, name + ".tmp"), os.path.join(work, name))
    while True:
        c, _ = s.accept()
        try:
            while garbage:
                c.sendall(bytes(range(256)) * 16)
                time.sleep(0.05)
        except OSError:
            pass
for name, garbage in (("silent", False), ("garbage", True)):
    threading.Thread(target=serve, args=(name, garbage), daemon=True).start()
time.sleep(600)
PY
pids+=($!)
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for _ in $(seq 100); do
    [ -e "$work/tty" ] && [ -e "$work/silent" ] && [ -e "$work/garbage" ] && break
    sleep 0.05
done
silent=$(cat "$work/silent") garbage=$(cat "$work/garbage")

# keldra-sim's GDB server, for a keldra-send that fails at the first step.
"$sim" --gdb 0 --pty "$work/sim-tty" --quiet "$probe" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 100); do
    grep -q "waiting for GDB" "$work/sim.err" && [ -e "$work/sim-tty" ] && break
    sleep 0.05
done
sim_port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.err")

# Stand-ins: a keldra-send that cannot send, and for hil.sh a sigrok-cli that
# finds no analyser and a keldra-send that notes every call.
mkdir "$work/bin" "$work/fake"
printf '#!/bin/sh\necho "keldra-send: cannot write to the port: Input/output error" >&2\nexit 1\n' \
    >"$work/bin/failing-send"
printf '#!/bin/sh\necho "$@" >>"%s/sent"\n' "$work" >"$work/bin/noting-send"
printf '#!/bin/sh\nexit 0\n' >"$work/fake/sigrok-cli"
chmod +x "$work/bin/"* "$work/fake/"*
head -c 4096 /dev/urandom >"$work/garbage.vcd"
schedule=$repo/scripts/hil-schedules/actions.send

b="--elf;$probe;--send;$send;--timeout;120"
h="--image;$image;--sim;$sim;--send;$work/bin/noting-send"
# script | PATH first | arguments, separated by ';' (a path may hold spaces) | status | last line has
while IFS='|' read -r script path_first args want says; do
    IFS=';' read -r -a argv <<<"$args"
    PATH="${path_first:+$path_first:}$PATH" bash "$repo/scripts/$script" "${argv[@]}" \
        >"$work/out" 2>"$work/err"
    status=$?
    what="$script $args"
    [ $status -eq "$want" ] || fail "$what: status $status, not $want: $(cat "$work/err")"
    tail -1 "$work/err" | grep -qF -- "$says" || fail "$what: says '$says': $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -le 2 ] || fail "$what: more than the start and the reason: $(cat "$work/err")"
    ! grep -qa "binary file" "$work/err" || fail "$what: $(cat "$work/err")"
    [ ! -e "$work/sent" ] || fail "$what: sent $(cat "$work/sent")"
done <<CASES
bringup.sh||--gdb;127.0.0.1:$refused;--port;$work/tty;$b|3|bringup: cannot connect to 127.0.0.1:$refused: Connection refused
bringup.sh||--gdb;127.0.0.1:$silent;--port;$work/tty;$b|3|bringup: 127.0.0.1:$silent took the connection but gave no GDB reply within 20 s
bringup.sh||--gdb;127.0.0.1:$garbage;--port;$work/tty;$b|3|bringup: 127.0.0.1:$garbage does not answer as a GDB server
bringup.sh||--gdb;127.0.0.1:$sim_port;--port;$work/sim-tty;--elf;$probe;--send;$work/bin/failing-send|3|bringup: keldra-send could not send on '$work/sim-tty': cannot write to the port: Input/output error
hil.sh|$work/fake|--port;$work/tty;$h|3|hil: no fx2lafw logic analyser found
hil.sh||--capture-vcd;$work/garbage.vcd;--schedule;$schedule;$h|3|hil: --capture-vcd '$work/garbage.vcd' is not a VCD sigrok-cli can read
CASES
[ $failures -eq 0 ] && echo "all checks hold"
exit $((failures > 0))
