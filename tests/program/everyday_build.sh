#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The build that ./scripts/run opens, made after the suite's own: it names none of the
# stand-in addresses the suite builds with.
set -euo pipefail
root=$1
stand_in=$(grep -o 'MEMSTATUS_HOME_PAGE [^ ]*' "$root/cmake/SuiteAddresses.cmake" | cut -d' ' -f2)
[ -n "$stand_in" ] || { echo "no stand-in home page in SuiteAddresses.cmake"; exit 1; }
help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$root/scripts/run" --help)
[[ "$help" == *"Usage: "* ]] || { echo "no usage from ./scripts/run --help: $help"; exit 1; }
if [[ "$help" == *"$stand_in"* ]]; then
    echo "./scripts/run's program names the suite's stand-in address $stand_in"
    exit 1
fi
