#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs inside a virtual display: the real program opens its window, keeps refreshing, and
# ends with status 0 when the window is closed.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Memory status$' | head -n 1)
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "326x316" ] || { echo "window is $geometry, not 326x316"; exit 1; }

# Each refresh reads /proc/meminfo; an idle window reads nothing else.
meminfo_bytes=$(wc -c </proc/meminfo)
read_before=$(sed -n 's/^rchar: //p' "/proc/$pid/io")
sleep 3.5
read_after=$(sed -n 's/^rchar: //p' "/proc/$pid/io")
(( read_after - read_before >= 3 * meminfo_bytes )) ||
    { echo "no refresh seen: read $((read_after - read_before)) bytes in 3.5 s"; exit 1; }

/usr/bin/python3 "$here/close_window.py" "$window"
status=0
# Generous for a machine busy with a virtual machine beside; what it was doing is printed.
if ! timeout 30 tail --pid="$pid" -f /dev/null; then
    echo "still running 30 s after close: state $(cut -d' ' -f3 "/proc/$pid/stat")," \
        "waiting in $(cat "/proc/$pid/wchan"), window shown: $(xdotool search --onlyvisible \
        --name '^Memory status$' | head -n 1 || true)"
    exit 1
fi
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || { echo "exit status $status after close"; exit 1; }
echo "window opened, refreshed, closed with status 0"
