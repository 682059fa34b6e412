#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program: without a display it says so in one line; in a virtual display it opens,
# refreshes and closes cleanly.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)

status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1) || status=$?
[ "$status" -ne 0 ] || { echo "started without a display"; exit 1; }
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || { echo "not one line: $message"; exit 1; }
echo "without a display: $message"

exec xvfb-run -a -s "-screen 0 800x600x24" bash "$here/program_in_display.sh" "$program"
