#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the .deb, installs it, starts the installed program in a virtual display, removes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/build-suite"
cpack >/dev/null
package=$(ls memstatus_*.deb | head -n 1)
dpkg -i "$package" >/dev/null
trap 'dpkg -r memstatus >/dev/null 2>&1 || true' EXIT
for installed in /usr/bin/memstatus /usr/share/applications/org.memstatus.MemStatus.desktop \
    /usr/share/icons/hicolor/scalable/apps/org.memstatus.MemStatus.svg \
    /usr/share/icons/hicolor/48x48/apps/org.memstatus.MemStatus.png \
    /usr/share/metainfo/org.memstatus.MemStatus.metainfo.xml \
    /usr/share/man/man1/memstatus.1.gz /usr/share/doc/memstatus/copyright \
    /usr/share/doc/memstatus/examples/memstatus-textfile.service \
    /usr/share/doc/memstatus/examples/memstatus-textfile.timer; do
    [ -f "$installed" ] || { echo "missing after install: $installed"; exit 1; }
done
desktop-file-validate /usr/share/applications/org.memstatus.MemStatus.desktop
man -w memstatus >/dev/null
# The example service and timer: sound units, and the service's command writes figures that
# Prometheus takes, where node_exporter's textfile folder is.
examples=/usr/share/doc/memstatus/examples
systemd-analyze verify "$examples/memstatus-textfile.service" "$examples/memstatus-textfile.timer"
textfiles=/var/lib/prometheus/node-exporter
if [ -d "$textfiles" ] && [ ! -e "$textfiles/memstatus.prom" ]; then
    command=$(sed -n 's/^ExecStart=//p' "$examples/memstatus-textfile.service")
    # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
    $command
    promtool check metrics <"$textfiles/memstatus.prom"
    rm "$textfiles/memstatus.prom"
fi
xvfb-run -a -s "-screen 0 800x600x24" bash "$root/tests/program/program_in_display.sh" \
    /usr/bin/memstatus
dpkg -r memstatus >/dev/null
trap - EXIT
[ ! -e /usr/bin/memstatus ] && [ ! -e /usr/share/applications/org.memstatus.MemStatus.desktop ] ||
    { echo "files left after removal"; exit 1; }
echo "$package installs, starts, closes with status 0 and removes cleanly"
