#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs in the virtual machine once Debian 12 is up with systemd and systemd-oomd, as a system
# service whose output goes to the console. oomd watches root's user manager (the unit a
# desktop's programs run in) for pressure, set below the line the program assumes. First a
# program squeezed inside that unit shows oomd acts; then "Go!" runs in a unit of the user
# manager, one folder below, beside another program at work and a full page cache. Last,
# nohang in oomd's stead.
exec > /dev/ttyS0 2>&1
# Whatever happens below, the machine powers off and the test reads what came before.
trap 'systemctl --force --force poweroff' EXIT
export LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0
MiB=1048576
watched=/sys/fs/cgroup/user.slice/user-0.slice/user@0.service

# shellcheck source=readings.sh
. /usr/local/bin/readings.sh
oomd_kills() { journalctl -q -o cat -u systemd-oomd | grep -c '^Killed'; }
nohang_actions() { journalctl -q -o cat -u nohang-desktop | grep -c 'Implementing a corrective action'; }
in_user_unit() { systemd-run --user --quiet --collect "$@"; }
more_kills_than() { [ "$(oomd_kills)" -gt "$1" ]; }
holding() { grep -q holding /tmp/hog 2>/dev/null; }

result boot memory "$(($(meminfo_kb MemTotal) / 1024))"
mkswap /dev/vdb >/dev/null && swapon /dev/vdb
wait_for 600 systemctl -q is-active systemd-oomd
result boot oomd "$(systemctl is-active systemd-oomd)"
systemctl start user@0.service
result boot user_manager "$(systemctl is-active user@0.service)"
if ! systemctl -q is-active user@0.service; then
    result boot journal "$(journalctl -q -o cat -b | tail -n 40 | base64 -w0)"
    exit 1
fi
# What oomd says it watches, as the program reads it.
result dump text "$(oomctl dump | base64 -w0)"

# oomd at work: a program held to 48 MiB that keeps writing 192 MiB stalls in reclaim until
# oomd kills it for the pressure of the unit above it.
before=$(oomd_kills)
in_user_unit --unit=squeezed -p MemoryHigh=48M sh -c 'sleep 600 | memory_hog 192 --touch'
wait_for 1800 more_kills_than "$before"
result squeezed kills "$before $(oomd_kills)"
result squeezed state "$(systemctl --user is-active squeezed 2>/dev/null)"
sleep 12   # until the pressure it left has left the 10 s average

# "Go!": the page cache full, a program at work in the system's own slice holding half of
# memory, and the offer less 1% asked from a unit of the user manager.
dd if=/dev/zero of=/var/cache.fill bs=1M count=$(($(meminfo_kb MemTotal) / 1024)) 2>/dev/null
cat /var/cache.fill >/dev/null
systemd-run --quiet --collect --unit=at-work sh -c \
    "sleep 600 | memory_hog $(($(meminfo_kb MemTotal) / 2048)) --touch > /tmp/hog"
wait_for 600 holding
status=$(in_user_unit --wait --pipe memstatus --status --json)
result go status "$status"
megabytes=$(($(json_number "$status" goBudget) / MiB * 99 / 100))
before=$(oomd_kills)
(while :; do echo "$(full_avg10 "$watched/memory.pressure")"; sleep 0.5; done > /tmp/samples) &
sampler=$!
answer=$(in_user_unit --wait --pipe memstatus --go "$megabytes" --json)
result go answer "$megabytes $? $answer"
kill "$sampler"
result go samples "$(tr '\n' ' ' < /tmp/samples)"
# oomd acts after its duration: a kill the attempt caused comes within it.
sleep 6
result go kills "$before $(oomd_kills)"
result go oomd_log "$(journalctl -q -o cat -u systemd-oomd | tail -n 5 | base64 -w0)"

# nohang at its desktop settings, for real, in oomd's stead: "Go!" with the offer less 1%
# beside it, the page cache and the program at work as they are; then a program that takes
# memory until something stops it, which nohang should be.
systemctl stop systemd-oomd.service systemd-oomd.socket
systemctl start nohang-desktop.service
wait_for 600 pgrep -f nohang-desktop.conf >/dev/null
result nohang state "$(systemctl is-active nohang-desktop.service)"
cat /var/cache.fill >/dev/null
status=$(systemd-run --quiet --collect --wait --pipe memstatus --status --json)
result nohang status "$status"
megabytes=$(($(json_number "$status" goBudget) / MiB * 99 / 100))
before=$(nohang_actions)
answer=$(systemd-run --quiet --collect --wait --pipe memstatus --go "$megabytes" --json)
result nohang go "$megabytes $? $answer"
sleep 2
result nohang actions "$before $(nohang_actions)"
systemctl stop at-work.service
before="$(nohang_actions) $(machine_kills)"
systemd-run --quiet --collect --wait memory_hog 16 --climb >/dev/null 2>&1
result climber actions "$before $(nohang_actions) $(machine_kills)"
result climber nohang_log "$(journalctl -q -o cat -u nohang-desktop | grep -A3 'corrective action' |
    tail -n 12 | base64 -w0)"
result "done" all "oomd ran"
