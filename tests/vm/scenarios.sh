#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The control-group scenarios, run as the first process of a virtual machine with cgroup v2
# (see cgroup_v2.py). Each prints "RESULT scenario key value" lines for the host to judge:
# the program's own answers (JSON), the groups' and the machine's OOM kill counts, and what the
# groups hold afterwards. The machine is thrown away after, so nothing needs undoing.
# shellcheck source=start.sh
. /start.sh

group_kills() { sed -n 's/^oom_kill //p' "$cg/$1/memory.events"; }
group_events() { sed -n "s/^$2 //p" "$cg/$1/memory.events"; }
stat_of() { sed -n "s/^$2 //p" "$cg/$1/memory.stat"; }
make_group() { mkdir "$cg/$1"; }
# What memstatus says "Go!" would accept in the group, in MB.
offered_mb() { echo $(($(json_number "$(in_group "$1" memstatus --status --json)" goBudget) / MiB)); }
# "Go!" only makes an attempt where less is free than it asks for: hence the full page cache,
# which any group may have.
go() {
    fill_cache
    scenario=$1
    group=$2
    megabytes=$3
    answer=$(in_group "$group" memstatus --go "$megabytes" --json)
    result "$scenario" go "$megabytes $? $answer"
}
cache_file() { truncate -s "$2" "/mnt/$1"; }
read_file_in() { in_group "$1" cat "/mnt/$2" >/dev/null; }

truncate -s "$(($(sed -n 's/^MemTotal: *\([0-9]*\) kB/\1/p' /proc/meminfo) * 1024))" /mnt/filler
result boot kernel "$(uname -r)"
result boot cgroup "$(head -c 200 /proc/self/cgroup)"
result boot memory "$(sed -n 's/^MemTotal: *//p' /proc/meminfo)"

# A group limited by memory.max that holds its own page cache: the cache is room.
make_group max_cache
echo $((400 * MiB)) > "$cg/max_cache/memory.max"
cache_file max_cache $((300 * MiB))
fill_cache
read_file_in max_cache max_cache
result max_cache cache_before "$(stat_of max_cache file)"
result max_cache status "$(in_group max_cache memstatus --status --json)"
answer=$(in_group max_cache memstatus --go 256 --json)
result max_cache go "256 $? $answer"
result max_cache cache_after "$(stat_of max_cache file)"
result max_cache kills "$(group_kills max_cache) $(machine_kills)"

# memory.high: the kernel throttles beyond it rather than refusing, so it bounds "Go!" too.
make_group high
echo $((300 * MiB)) > "$cg/high/memory.high"
offered=$(offered_mb high)
result high offered "$offered"
go high high "$offered"
result high events "$(group_events high high)"
go high high 400
result high kills "$(group_kills high) $(machine_kills)"
result high pressure "$(tr '\n' '|' < "$cg/high/memory.pressure")"

# A swap device, and a group that may not use it (Kubernetes' default).
swapon /dev/vdb
make_group noswap
echo 0 > "$cg/noswap/memory.swap.max"
make_group swap
result noswap machine "$(grep -E '^(MemAvailable|SwapFree):' /proc/meminfo | tr -s ' \n' '  ')"
result noswap status "$(in_group noswap memstatus --status --json)"
result noswap status_with_swap "$(in_group swap memstatus --status --json)"
available_mb=$(($(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo) / 1024))
go noswap noswap $((available_mb + 256))
result noswap kills "$(group_kills noswap) $(machine_kills)"
swapoff /dev/vdb

# A sibling whose memory.min protects its cached file: that cache is no room for us.
make_group protected
make_group beside
cache_file protected $((500 * MiB))
echo $((600 * MiB)) > "$cg/protected/memory.min"
read_file_in protected protected
result protected cache_before "$(stat_of protected file)"
result protected machine "$(grep -E '^MemAvailable:' /proc/meminfo | tr -s ' ' ' ')"
offered=$(offered_mb beside)
result protected offered "$offered"
# A little less than offered: free pages that the kernel parks on its per-CPU lists while it
# reclaims are in none of the figures, and hide tens of MiB at a time here.
go protected beside $((offered - 64))
available_mb=$(($(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo) / 1024))
go protected_beyond beside $((available_mb - 100))
result protected cache_after "$(stat_of protected file)"
result protected kills "$(group_kills protected) $(group_kills beside) $(machine_kills)"
echo 0 > "$cg/protected/memory.min"

# A member of the group allocating in bursts while "Go!" asks for all the room it advertises.
make_group bursts
echo $((400 * MiB)) > "$cg/bursts/memory.max"
offered=$(offered_mb bursts)
result bursts offered "$offered"
(
    for burst in 1 2 3 4 5 6 7 8; do
        (sleep 20 | in_group bursts memory_hog 16 > "/tmp/burst$burst") &
        sleep 0.1
    done
    wait
) &
go bursts bursts "$offered"
sleep 2
result bursts members "$(cat /tmp/burst* | grep -c holding)"
result bursts kills "$(group_kills bursts) $(machine_kills)"

result "done" all "scenarios ran"
poweroff -f
