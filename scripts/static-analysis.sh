#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static analysis as a gate: clang-tidy (.clang-tidy, firmware/.clang-tidy) and
# cppcheck over the chip's facts, the firmware, the board model, the native
# runner, the emulator and the tools, from the builds' compile_commands.json.
# Prints each finding and the count per tool; exits non-zero on any finding.
# Suppressions are inline, each with its reason. KELDRA_ANALYSIS_JOBS sets the
# number of jobs (default 8).
# Usage: scripts/static-analysis.sh [--help]
set -euo pipefail
# shellcheck source=lib/args.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.sh"
keldra_answer_help "$@"
[ $# -eq 0 ] || { echo "static-analysis: unknown argument '$1' (usage: scripts/static-analysis.sh [--help])" >&2; exit 2; }
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
jobs=${KELDRA_ANALYSIS_JOBS:-8}
out=build/static-analysis
mkdir -p "$out/firmware"

# compile_commands.json comes from configuring; no build needed.
[ -f build/host/compile_commands.json ] || cmake --preset host >/dev/null
[ -f build/firmware/compile_commands.json ] || cmake --preset firmware >/dev/null

dirs=(chip firmware board native emulator tools)
under() { # the analysed sources of one compile database
    python3 - "$1" "$root" "${dirs[@]}" <<'PY'
import json, sys
db, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
for e in json.load(open(db)):
    f = e["file"]
    rel = f[len(root) + 1:] if f.startswith(root + "/") else f
    if rel.split("/")[0] in dirs:
        print(f)
PY
}

# The cross build's commands, as clang reads them: the Arm target, without the
# GCC-only options (reporting, section anchors).
python3 - build/firmware/compile_commands.json "$out/firmware/compile_commands.json" <<'PY'
import json, shlex, sys
src, dst = sys.argv[1], sys.argv[2]
drop = ("-fcallgraph-info", "-fstack-usage", "-fsection-anchors")
out = []
for e in json.load(open(src)):
    args = shlex.split(e["command"]) if "command" in e else e["arguments"]
    args = ["clang++", "--target=arm-none-eabi"] + [a for a in args[1:] if not a.startswith(drop)]
    out.append({"directory": e["directory"], "file": e["file"], "arguments": args})
json.dump(out, open(dst, "w"), indent=1)
PY

header_filter="^$root/($(IFS="|"; echo "${dirs[*]}"))/"
# One log per source: parallel runs never interleave their lines. Named by the
# database and the source's path inside the checkout, so that a long checkout
# path does not make a file name too long. A source clang-tidy cannot process
# (an unknown option, a compile error) is a finding, never a silent pass.
tidy_dir=$out/clang-tidy
rm -rf "$tidy_dir"
mkdir -p "$tidy_dir"
run_tidy() { # database files...
    local db=$1
    shift
    printf '%s\0' "$@" | xargs -0 -r -P "$jobs" -n 1 bash -c '
        rel=${4#"$3"/}
        log="$0/$(basename "$1")_${rel//\//_}.log"
        clang-tidy --quiet -p "$1" --header-filter="$2" "$4" >"$log" 2>&1 ||
            echo "$4: error: clang-tidy exited $? on this source" >>"$log"' \
        "$tidy_dir" "$db" "$header_filter" "$root"
}
mapfile -t host_files < <(under build/host/compile_commands.json)
mapfile -t fw_files < <(under "$out/firmware/compile_commands.json")
run_tidy build/host "${host_files[@]}"
run_tidy "$out/firmware" "${fw_files[@]}"
# One finding per distinct "[file:line:col: ]warning|error: ..." line (a header
# is seen from several sources); a path may hold spaces.
tidy_findings=$(cat "$tidy_dir"/*.log | grep -E '^(/[^:]*:[0-9]+:[0-9]+: )?(warning|error): |^Error while processing ' | sort -u || true)
tidy_count=$(printf '%s' "$tidy_findings" | grep -c . || true)

cpp_log=$out/cppcheck.log
cpp_filters=()
for d in "${dirs[@]}"; do cpp_filters+=("--file-filter=$d/*"); done
cppcheck_run() { # database
    cppcheck --quiet --project="$1" --enable=warning,performance,portability \
        --inline-suppr --suppress=missingIncludeSystem --std=c++20 -j "$jobs" \
        "${cpp_filters[@]}" \
        --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1 || true
}
{
    cppcheck_run build/host/compile_commands.json
    cppcheck_run "$out/firmware/compile_commands.json"
} >"$cpp_log"
cpp_findings=$(grep -E '^[^:]+:[0-9]+:[0-9]+: ' "$cpp_log" | sort -u || true)
cpp_count=$(printf '%s' "$cpp_findings" | grep -c . || true)

[ -z "$tidy_findings" ] || printf '%s\n' "$tidy_findings"
[ -z "$cpp_findings" ] || printf '%s\n' "$cpp_findings"
echo "static analysis: clang-tidy $tidy_count findings, cppcheck $cpp_count findings" \
    "(${#host_files[@]} host and ${#fw_files[@]} firmware sources; logs in $out)"
[ "$tidy_count" -eq 0 ] && [ "$cpp_count" -eq 0 ]
