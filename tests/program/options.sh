#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --help and --version answer on the terminal without a display; anything else, or options that
# do not go together, is one line of usage and status 2. The second argument is where the build
# says to report bugs: none in an everyday build.
set -euo pipefail
program=$1
bug_reports=${2:-}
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
    for part in "--format <format>" "--output <file>" "--interval <seconds>" "--count <n>" \
        "openmetrics  Prometheus' text format" "Exit status:" "  143"; do
        [[ "$out" == *"$part"* ]] || fail "$option: no '$part': $out"
    done
    if [ -n "$bug_reports" ]; then
        [[ "$out" == *"Report bugs at: $bug_reports"* ]] || fail "$option: no '$bug_reports': $out"
    else
        [[ "$out" != *"Report bugs"* ]] || fail "$option: names an address it was built without: $out"
    fi
    [ -z "$err" ] || fail "$option: wrote to stderr: $err"
done
for option in --version -v; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: status $status"
    [ "$(printf '%s\n' "$out" | head -1)" = "memstatus 1.0" ] || fail "$option: printed '$out'"
    [[ "$out" == *"Copyright (C) 2026 memstatus developers"* ]] || fail "$option: no copyright"
    [[ "$out" == *"License GPLv3+: GNU GPL version 3 or later"* ]] || fail "$option: no licence"
done
for arguments in "--bogus" "-x" "somefile" "--help extra" "--json" "--status --go 5" "--go" \
    "--status --format xml" "--go 5 --format openmetrics" "--status --json --format text" \
    "--output x.prom" "--interval 1" "--go 5 --count 2" "--status --interval 0" \
    "--status --interval nan" "--status --interval 1,5" "--status --count 0" \
    "--status --count 2.5" "--status --output"; do
    # shellcheck disable=SC2086 # each case is a list of words
    run $arguments
    [ "$status" -eq 2 ] || fail "$arguments: status $status"
    [ -z "$out" ] || fail "$arguments: wrote to stdout: $out"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$arguments: not one line: $err"
    [[ "$err" == *"Usage: memstatus [--help | --version | --status [--format FORMAT] [--output FILE] [--interval SECONDS [--count N]] | --go MEGABYTES [--format FORMAT | --json]]" ]] ||
        fail "$arguments: $err"
done

# The bash completion offers what each place takes.
# shellcheck source=../../app/completion/memstatus
source "$(dirname "$0")/../../app/completion/memstatus"
complete_words() {  # the words offered after "memstatus $*"
    COMP_WORDS=(memstatus "$@")
    COMP_CWORD=$(($# ))
    _memstatus
    echo "${COMPREPLY[*]}"
}
[ "$(complete_words --)" = "--help --version --status --go" ] || fail "first: $(complete_words --)"
[ "$(complete_words --status --)" = "--format --json --output --interval --count" ] ||
    fail "after --status: $(complete_words --status --)"
[ "$(complete_words --status --format "")" = "text json openmetrics" ] ||
    fail "--status --format: $(complete_words --status --format "")"
[ "$(complete_words --go 5 --format "")" = "text json" ] ||
    fail "--go --format: $(complete_words --go 5 --format "")"
[ -z "$(complete_words --status --interval "")" ] || fail "a number after --interval"
echo "--help and --version answer without a display; other arguments are refused with status 2;"
echo "the completion offers the options and formats each place takes"
