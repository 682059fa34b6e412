#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows test program under wine64 and takes its verdict from both its exit status and
# its own count of failed checks: a program that crashes under Wine may still end with 0.
# Usage: run_in_wine.sh qt|checks PROGRAM.exe [ARGUMENTS...]
set -uo pipefail
kind=$1
program=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$(dirname "$program")" || exit 1
if [ "$kind" = qt ]; then
    # Wine's console shows nothing of a Qt test's output: it writes its log to a file.
    /usr/lib/wine/wine64 "$program" "$@" -o "$(winepath -w "$log" 2>/dev/null)",txt
    status=$?
    cat "$log"
    totals=$(grep -E '^Totals: [0-9]+ passed, [0-9]+ failed' "$log")
    [[ "$totals" =~ ,\ 0\ failed ]] || { echo "verdict: failed checks or no totals line"; exit 1; }
else
    /usr/lib/wine/wine64 "$program" "$@" | tee "$log"
    status=${PIPESTATUS[0]}
    [ "$(tail -n 1 "$log" | tr -d '\r')" = "0 checks failed" ] ||
        { echo "verdict: failed checks or no count"; exit 1; }
fi
[ "$status" -eq 0 ] || { echo "verdict: exit status $status"; exit 1; }
