# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=sh disable=SC2034,SC3043  # sourced: the scenario scripts use what it sets; busybox's sh has local
# The virtual machine's start, read by each scenario script that runs as its first process:
# the kernel's file systems, the modules, cgroup v2 with the memory controller, the disk for
# page cache on /mnt and the one for swap; how results reach the console is readings.sh.
set -u
export PATH=/bin LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /mnt && mount -t tmpfs tmpfs /tmp
for module in $(cat /modules/order); do insmod "/modules/$module.ko"; done
mount -t cgroup2 cgroup2 /sys/fs/cgroup
echo +memory > /sys/fs/cgroup/cgroup.subtree_control
cg=/sys/fs/cgroup
MiB=1048576
mount -t ext4 /dev/vda /mnt
mkswap /dev/vdb >/dev/null

# shellcheck source=readings.sh
. /readings.sh
# A command run as a member of a group: of the root group where none is named.
in_group() {
    local member_of=$1
    shift
    if [ -z "$member_of" ]; then "$@"; return; fi
    sh -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cg/$member_of" "$@"
}
# The page cache of a file as large as the memory leaves little free.
fill_cache() { cat /mnt/filler >/dev/null; }
