#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --help and --version answer on the terminal without a display; anything else is one line of
# usage and status 2.
set -euo pipefail
program=$1
run() {  # stdout, stderr and the status of the program without a display
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >/tmp/options.out.$$ \
        2>/tmp/options.err.$$ || status=$?
    out=$(cat /tmp/options.out.$$)
    err=$(cat /tmp/options.err.$$)
    rm -f /tmp/options.out.$$ /tmp/options.err.$$
}
fail() { echo "$*"; exit 1; }

for option in --help -h; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: status $status"
    [[ "$out" == *"Usage: "*"memstatus [options]"* ]] || fail "$option: no usage line: $out"
    [[ "$out" == *"--version"* ]] || fail "$option: --version not listed: $out"
    [[ "$out" != *"--help-all"* ]] || fail "$option: offers the toolkit's options: $out"
    [ -z "$err" ] || fail "$option: wrote to stderr: $err"
done
for option in --version -v; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: status $status"
    [ "$out" = "memstatus 1.0" ] || fail "$option: printed '$out'"
done
for arguments in "--bogus" "-x" "somefile" "--help extra" "--json" "--status --go 5" "--go"; do
    # shellcheck disable=SC2086 # each case is a list of words
    run $arguments
    [ "$status" -eq 2 ] || fail "$arguments: status $status"
    [ -z "$out" ] || fail "$arguments: wrote to stdout: $out"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$arguments: not one line: $err"
    [[ "$err" == *"Usage: memstatus [--help | --version | --status [--json] | --go MEGABYTES [--json]]" ]] ||
        fail "$arguments: $err"
done
echo "--help and --version answer without a display; other arguments are refused with status 2"
