#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the system tests' frame schedules against a real board and compares its
# motor lines with keldra-sim's trace of the same schedules.
#
#   scripts/hil.sh --port SERIAL [--schedule FILE]... [--driver fx2lafw]
#       [--channels D0,D1,D2,D3] [--samplerate 2m] [--ppm N] [--report FILE]
#       [--image keldra.elf] [--sim keldra-sim] [--send keldra-send]
#   scripts/hil.sh --capture-vcd FILE --schedule FILE [...]
#
# For each schedule (default: every scripts/hil-schedules/*.send, keldra-sim's
# --send-file format, where {lower}, {first}, {inside}, {last} and {upper} stand
# for check values of the image's window: scripts/check-window.sh): starts a sigrok-cli capture of enable, open, close and
# the receive pin (--channels names the analyser's channels in that order),
# sends each frame at its time with keldra-send on SERIAL, runs keldra-sim on
# the same image with the same schedule, and lists every difference between
# the two (scripts/hil_compare.py, with the system tests' tolerances; --ppm
# allows for the board's oscillator). The board must be running the image that
# --image names, at rest (its start-up is over before the capture begins: a
# drive the capture shows before the first frame is a difference); the analyser
# is looked for (sigrok-cli --scan) before anything is sent. --capture-vcd takes
# the capture from a VCD that starts at the board's reset, through sigrok-cli's
# VCD input instead of an analyser, compares the start-up too, and sends
# nothing (one schedule).
# Times are exact to the microsecond up to keldra-sim's limit of 1000000 s.
# Exit status: 0 no difference; 1 differences (listed, and in --report);
# 2 wrong arguments; 3 a capture or a run failed.
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=lib/paths.sh
source "$here/lib/paths.sh"
# shellcheck source=lib/args.sh
source "$here/lib/args.sh"
repo=$keldra_root
die() {
    echo "hil: $2" >&2
    exit "$1"
}

opt_port="" opt_driver=fx2lafw opt_channels=D0,D1,D2,D3 opt_samplerate=2m opt_ppm=0
opt_report="" opt_image="" opt_sim="" opt_send="" opt_capture_vcd=""
opt_schedule=()
keldra_parse_args "port driver channels samplerate ppm report image sim send capture-vcd" \
    "schedule" "$@"
port=$opt_port driver=$opt_driver channels=$opt_channels samplerate=$opt_samplerate ppm=$opt_ppm
report=$opt_report image=$opt_image sim=$opt_sim send=$opt_send capture_vcd=$opt_capture_vcd
schedules=("${opt_schedule[@]}")

[ -n "$image" ] || image=$keldra_root/$(keldra_image keldra)
[ -n "$sim" ] || sim=$keldra_root/$keldra_sim
[ -n "$send" ] || send=$keldra_root/$keldra_send
[ "${#schedules[@]}" -gt 0 ] || schedules=("$repo"/scripts/hil-schedules/*.send)
[ -r "$image" ] || die 2 "cannot read the image '$image' (the one the board runs)"
[ -x "$sim" ] || die 2 "keldra-sim not found at '$sim' (build the host preset, or --sim)"
command -v sigrok-cli >/dev/null || die 2 "sigrok-cli is not installed (scripts/install-deps.sh)"
[[ "$ppm" =~ ^[0-9]+$ ]] || die 2 "--ppm '$ppm' is not a whole number"
IFS=, read -r -a chan <<<"$channels"
[ "${#chan[@]}" -eq 4 ] || die 2 "--channels '$channels': four channels, enable,open,close,rx"
rate_hz=$(awk -v r="$samplerate" 'BEGIN {
    n = r + 0; u = tolower(substr(r, length(n "") + 1));
    m = (u == "" || u == "hz") ? 1 : (u == "k" || u == "khz") ? 1e3 : (u == "m" || u == "mhz") ? 1e6 : 0;
    if (n <= 0 || m == 0) exit 1; printf "%d", n * m }') ||
    die 2 "--samplerate '$samplerate' is not a rate (e.g. 2m, 500k)"
if [ -n "$capture_vcd" ]; then
    [ -r "$capture_vcd" ] || die 2 "cannot read --capture-vcd '$capture_vcd'"
    [ "${#schedules[@]}" -eq 1 ] || die 2 "--capture-vcd takes exactly one --schedule"
else
    [ -n "$port" ] || die 2 "--port SERIAL is required (or --capture-vcd)"
    [ -x "$send" ] || die 2 "keldra-send not found at '$send' (build the host preset, or --send)"
fi
for s in "${schedules[@]}"; do [ -r "$s" ] || die 2 "cannot read the schedule '$s'"; done
if [ -n "$report" ]; then
    report_dir=$(dirname -- "$report")
    [ -d "$report_dir" ] && [ -w "$report_dir" ] || die 2 "cannot write --report '$report'"
fi

if [ -z "$capture_vcd" ]; then
    # The analyser, before anything is sent.
    scan=$(sigrok-cli -d "$driver" --scan 2>&1) || die 3 "sigrok-cli --scan: $(tail -1 <<<"$scan")"
    grep -q "^${driver%%:*} " <<<"$scan" ||
        die 3 "no $driver logic analyser found (sigrok-cli -d $driver --scan lists none)"
fi

work=$(mktemp -d)
capture_pid=""
cleanup() {
    [ -z "$capture_pid" ] || kill "$capture_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A schedule's sends as "MICROSECONDS HEX" lines, in time order; the microseconds
# from the digits (to the nearest), never through a clamped or rounded number.
sends_of() {
    awk '{ sub(/#.*/, "") } NF == 0 { next }
        NF != 2 || $1 !~ /^[0-9]+(\.[0-9]*)?(s|ms|us)$/ || $2 !~ /^([0-9A-Fa-f][0-9A-Fa-f])+$/ {
            printf "hil: %s line %d: expected TIME HEX\n", FILENAME, FNR > "/dev/stderr"; bad = 1; exit }
        { t = $1; u = t; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", t)
          places = u == "s" ? 6 : u == "ms" ? 3 : 0
          whole = t; frac = ""
          if (index(t, ".")) { whole = substr(t, 1, index(t, ".") - 1); frac = substr(t, index(t, ".") + 1) }
          frac = frac "000000"
          us = whole substr(frac, 1, places)
          sub(/^0+/, "", us)
          if (us == "") us = "0"
          if (length(us) > 13) { printf "hil: %s line %d: %s is later than 1000000s\n", FILENAME, FNR, $1 > "/dev/stderr"; bad = 1; exit }
          if (substr(frac, places + 1, 1) >= "5") us = sprintf("%.0f", us + 1)
          if (us + 0 > 1e12) { printf "hil: %s line %d: %s is later than 1000000s\n", FILENAME, FNR, $1 > "/dev/stderr"; bad = 1; exit }
          print us, $2 }
        END { exit bad }' "$1" | sort -n
}

total=0
: >"$work/report"
for schedule in "${schedules[@]}"; do
    name=$(basename "$schedule")
    bash "$repo/scripts/check-window.sh" "$image" "$schedule" >"$work/schedule.send" 2>"$work/window.err" ||
        die 2 "$(sed 's/^check-window: //' "$work/window.err" | head -1)"
    schedule=$work/schedule.send
    sends_of "$schedule" >"$work/sends" || die 2 "'$name' is not a schedule"
    [ -s "$work/sends" ] || die 2 "'$name' sends nothing"
    first_us=$(head -1 "$work/sends" | cut -d' ' -f1)
    last_us=$(tail -1 "$work/sends" | cut -d' ' -f1)
    # Long enough for an open-then-close started by the last frame, within keldra-sim's limit.
    until_us=$((last_us + 7000000 > 1000000000000 ? 1000000000000 : last_us + 7000000))

    "$sim" --quiet --until "${until_us}us" --send-file "$schedule" --vcd "$work/reference.vcd" \
        "$image" 2>"$work/sim.err" || die 3 "keldra-sim failed on '$name': $(head -1 "$work/sim.err")"

    if [ -n "$capture_vcd" ]; then
        # A VCD's time unit is read by sigrok-cli; keldra-sim writes nanoseconds.
        step=$((1000000000 / rate_hz))
        sigrok-cli -I "vcd:downsample=$step" -i "$capture_vcd" -O vcd -o "$work/capture.vcd" \
            2>"$work/sigrok.err" || die 3 "sigrok-cli cannot read '$capture_vcd': $(head -1 "$work/sigrok.err")"
        # Given what is no VCD, sigrok-cli says nothing and writes nothing.
        [ -s "$work/capture.vcd" ] ||
            die 3 "--capture-vcd '$capture_vcd' is not a VCD sigrok-cli can read"
        capture_name="--capture-vcd '$capture_vcd'"
    else
        span_s=$(((until_us - first_us) / 1000000 + 2))
        echo "hil: $name: capturing ${span_s} s on $driver, sending on $port" >&2
        sigrok-cli -d "$driver" --config "samplerate=$samplerate" \
            --channels "${chan[0]}=motor_enable,${chan[1]}=motor_open,${chan[2]}=motor_close,${chan[3]}=uart0_rx" \
            --time "${span_s}s" -O vcd -o "$work/capture.vcd" 2>"$work/sigrok.err" &
        capture_pid=$!
        sleep 1 # the analyser's start-up
        if ! kill -0 "$capture_pid" 2>/dev/null; then
            wait "$capture_pid" || true
            die 3 "the capture did not start: $(head -1 "$work/sigrok.err")"
        fi
        start_ns=$(date +%s%N)
        while read -r t_us hex; do
            due_ns=$((start_ns + (t_us - first_us) * 1000))
            now_ns=$(date +%s%N)
            [ "$now_ns" -ge "$due_ns" ] || sleep "$(awk -v d=$((due_ns - now_ns)) 'BEGIN { printf "%.6f", d / 1e9 }')"
            "$send" -p "$port" --raw "$hex" || die 3 "keldra-send could not send on '$port'"
        done <"$work/sends"
        wait "$capture_pid" || die 3 "sigrok-cli failed: $(head -1 "$work/sigrok.err")"
        capture_pid=""
        capture_name="the capture of $name"
    fi

    status=0
    python3 "$repo/scripts/hil_compare.py" "$work/reference.vcd" "$work/capture.vcd" --ppm "$ppm" \
        ${capture_vcd:+--from-reset} >"$work/compare" 2>"$work/compare.err" || status=$?
    if [ "$status" -gt 1 ]; then
        # Named as the user knows them, not by this run's scratch files.
        why=$(head -1 "$work/compare.err")
        why=${why//"'$work/capture.vcd'"/$capture_name}
        why=${why//"'$work/reference.vcd'"/keldra-sim\'s VCD}
        die 3 "comparing '$name': $why"
    fi
    n=$(grep -c '^difference: ' "$work/compare" || true)
    total=$((total + n))
    {
        echo "== $name: $(tail -1 "$work/compare")"
        grep '^difference: ' "$work/compare" | sed 's/^difference: /  /' || true
    } | tee -a "$work/report"
done

if [ -n "$report" ]; then
    cp "$work/report" "$report.tmp.$$" && mv -f "$report.tmp.$$" "$report" ||
        die 3 "cannot write --report '$report'"
fi
if [ "$total" -gt 0 ]; then
    echo "hil: $total difference(s) between the board and the emulator" >&2
    exit 1
fi
echo "hil: the board agrees with the emulator on ${#schedules[@]} schedule(s)" >&2
