# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=sh disable=SC2034  # sourced: the scenario scripts use what it sets
# The virtual machine's start, read by each scenario script that runs as its first process:
# the kernel's file systems, the modules, cgroup v2 with the memory controller, the disk for
# page cache on /mnt and the one for swap, and how results reach the console.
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

result() { echo "RESULT $*"; }
machine_kills() { sed -n 's/^oom_kill //p' /proc/vmstat; }
# A number in the program's JSON answer.
json_number() { echo "$1" | sed -n "s/.*\"$2\": *\([0-9]*\).*/\1/p"; }
