# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=sh
# How every virtual machine's scenario script reads the machine and reports to the host, as
# "RESULT scenario key value" lines on the console. Sourced.
result() { echo "RESULT $*"; }
meminfo_kb() { sed -n "s/^$1: *\([0-9]*\) kB/\1/p" /proc/meminfo; }
machine_kills() { sed -n 's/^oom_kill //p' /proc/vmstat; }
# A number in the program's JSON answer.
json_number() { echo "$1" | sed -n "s/.*\"$2\": *\([0-9]*\).*/\1/p"; }
# The ten-second average of "full" memory pressure: the machine's, or a group's file's.
full_avg10() { sed -n 's/^full avg10=\([0-9.]*\) .*/\1/p' "${1:-/proc/pressure/memory}"; }
# wait_for TENTHS COMMAND...: until COMMAND succeeds, looking every 0.05 s, for TENTHS tenths
# of a second at most.
wait_for() {
    tries=$(($1 * 2))
    shift
    until "$@"; do
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
        tries=$((tries - 1))
    done
}
