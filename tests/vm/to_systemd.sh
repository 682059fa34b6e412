#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The virtual machine's first process when Debian itself boots: loads the disk's modules,
# mounts the root made of Debian's packages and hands over to its systemd.
export PATH=/bin
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod "/modules/$module.ko"; done
mkdir -p /root && mount -t ext4 /dev/vda /root
umount /proc
exec switch_root /root /lib/systemd/systemd
