#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The machine-state matrix, run as the first process of a virtual machine (see matrix.py): each
# line of /cases ("id swap place guard load ask thp memory") builds one machine state, asks the program
# what "Go!" would accept there and then for a little less or for more, samples the machine
# while it writes, and undoes the state. Then the reach: what the kernel really gives, by a
# program that climbs until it is killed, beside what the program offers, in each state that
# /reach lists ("state thp"). Every answer goes to
# the console as "RESULT case key value" for the host to judge; the machine is thrown away.
# shellcheck source=start.sh disable=SC3043  # busybox's sh has local
. /start.sh
mkdir -p /shm && mount -t tmpfs tmpfs /shm

# Every OOM kill of the machine's groups, as one sum.
group_kills() { cat "$cg"/*/memory.events "$cg"/*/*/memory.events 2>/dev/null |
                awk '$1 == "oom_kill" { sum += $2 } END { print sum + 0 }'; }

total_mib=$(($(meminfo_kb MemTotal) / 1024))
# Sizes as shares of memory, so that a state means the same on every memory size.
share() { echo $((total_mib * $1 / 100 * MiB)); }
truncate -s "$((total_mib * MiB))" /mnt/filler
truncate -s "$(share 15)" /mnt/sibling
result boot kernel "$(uname -r)"
result boot memory "$total_mib"

# Disk swap of a share of memory, on the swap disk made for the largest.
disk_swap_on() { mkswap /dev/vdb $((total_mib * 1024 * $1 / 100)) >/dev/null && swapon /dev/vdb; }
swap_on() {
    case $1 in
    disk_half) disk_swap_on 50 ;;
    disk_1.5x) disk_swap_on 150 ;;
    zswap) echo 1 > /sys/module/zswap/parameters/enabled && disk_swap_on 50 ;;
    zram)
        echo $((1024 * MiB)) > /sys/block/zram0/disksize
        mkswap /dev/zram0 >/dev/null && swapon /dev/zram0 ;;
    esac
}
swap_off() {
    swapoff -a
    echo 0 > /sys/module/zswap/parameters/enabled
    echo 1 > /sys/block/zram0/reset
}

# The program's group, made for `place`, in $group ("" for the root group).
place_up() {
    group=""
    case $1 in
    max) mkdir "$cg/g" && share 45 > "$cg/g/memory.max" && group=g ;;
    high) mkdir "$cg/g" && share 45 > "$cg/g/memory.high" && group=g ;;
    pod_*)
        mkdir "$cg/pod" && share 55 > "$cg/pod/memory.max"
        echo +memory > "$cg/pod/cgroup.subtree_control"
        mkdir "$cg/pod/app" "$cg/pod/sidecar"
        group=pod/app
        case $1 in
        pod_anon)
            (sleep 100000 | in_group pod/sidecar memory_hog $((total_mib / 8)) > /tmp/sidecar) &
            until grep -q holding /tmp/sidecar 2>/dev/null; do sleep 0.1; done ;;
        pod_cache) in_group pod/sidecar cat /mnt/sibling >/dev/null ;;
        pod_shmem)
            in_group pod/sidecar dd if=/dev/zero of=/shm/sidecar bs=1M count=$((total_mib / 8)) 2>/dev/null ;;
        esac ;;
    protected)
        mkdir "$cg/keeper" "$cg/g" && group=g
        share 20 > "$cg/keeper/memory.min"
        in_group keeper cat /mnt/sibling >/dev/null ;;
    esac
}
groups_empty() {
    for folder in "$cg"/pod/app "$cg"/pod/sidecar "$cg"/pod "$cg"/g "$cg"/keeper; do
        [ -d "$folder" ] && [ -n "$(cat "$folder/cgroup.procs")" ] && return 1
    done
    return 0
}
place_down() {
    rm -f /shm/sidecar
    for folder in "$cg"/pod/app "$cg"/pod/sidecar "$cg"/pod "$cg"/g "$cg"/keeper; do
        [ -d "$folder" ] || continue
        for pid in $(cat "$folder/cgroup.procs"); do kill -9 "$pid" 2>/dev/null; done
    done
    wait_for 50 groups_empty
    for folder in "$cg"/pod/app "$cg"/pod/sidecar "$cg"/pod "$cg"/g "$cg"/keeper; do
        [ -d "$folder" ] && rmdir "$folder"
    done
}

guard_up() {
    guard_pid=""
    case $1 in
    # For real: in the machine a kill harms nothing, and one that did not happen is the proof.
    earlyoom) earlyoom -r 0 > /tmp/earlyoom.log 2>&1 & guard_pid=$! ;;
    nohang) /bin/nohang & guard_pid=$! ;;
    oomd) /bin/systemd-oomd & guard_pid=$! ;;
    esac
    # Until it runs under its own name, as the program looks for it.
    [ -z "$guard_pid" ] || wait_for 50 guard_running "$1"
}
guard_running() {
    name=$1
    [ "$name" = oomd ] && name=systemd-oomd
    [ "$(cat "/proc/$guard_pid/comm" 2>/dev/null)" = "$name" ]
}
guard_down() { [ -n "$guard_pid" ] && kill "$guard_pid" 2>/dev/null; wait "$guard_pid" 2>/dev/null; }

load_up() {
    load_pids=""
    case $1 in
    pressure)
        # Programs at work that together touch more than memory holds, so that swap turns.
        kind=--incompressible
        [ "$swap" = zram ] || [ "$swap" = zswap ] && kind=""
        # Together 110% of memory, within what memory and 1 GiB of swap hold beside the
        # groups' own: the load alone must not meet the OOM killer.
        for hog in 1 2; do
            (sleep 100000 | memory_hog $((total_mib * 55 / 100)) $kind --touch > /tmp/hog$hog) &
            load_pids="$load_pids $!"
        done
        # Until both hold their memory and pressure shows, for 30 s at the most.
        waited=0
        until [ "$(cat /tmp/hog1 /tmp/hog2 2>/dev/null | grep -c holding)" = 2 ] &&
            [ "$(full_avg10 | cut -d. -f1)" -ge 1 ] || [ $waited -ge 300 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done ;;
    esac
}
# Another member of the program's group takes 16 MiB eight times while the attempt writes.
bursts() {
    (
        sleep 1
        for burst in 1 2 3 4 5 6 7 8; do
            (sleep 20 | in_group "$group" memory_hog 16 > "/tmp/burst$burst") &
            sleep 0.2
        done
    ) &
}
no_hogs() { ! pidof memory_hog >/dev/null; }
bursts_held() { [ "$(cat /tmp/burst* 2>/dev/null | grep -c holding)" -ge 8 ]; }
load_down() {
    for pid in $load_pids; do kill "$pid" 2>/dev/null; done
    killall memory_hog sleep 2>/dev/null
    wait_for 50 no_hogs
    rm -f /tmp/burst* /tmp/hog*
}

sample() {
    while :; do
        echo "$(meminfo_kb MemAvailable) $(meminfo_kb SwapFree) $(full_avg10)"
        sleep 0.1
    done > /tmp/samples
}

uptime_s() { cut -d' ' -f1 /proc/uptime; }
while read -r id swap place guard load ask thp _memory; do
    started=$(uptime_s)
    echo "$thp" > /sys/kernel/mm/transparent_hugepage/enabled
    swap_on "$swap"
    place_up "$place"
    guard_up "$guard"
    fill_cache
    load_up "$load"
    kills_before="$(group_kills) $(machine_kills)"
    result "$id" before "$(meminfo_kb MemAvailable) $(meminfo_kb SwapFree) $(meminfo_kb SwapTotal) $(full_avg10)"
    status=$(in_group "$group" memstatus --status --json)
    result "$id" status "$status"
    offered=$(($(json_number "$status" goBudget) / MiB))
    if [ "$ask" = under ]; then megabytes=$((offered * 99 / 100)); else megabytes=$((offered * 12 / 10)); fi
    [ "$megabytes" -gt 0 ] || megabytes=1
    guard_log_before=$(wc -c < /tmp/earlyoom.log 2>/dev/null || echo 0)
    sample & sampler=$!
    [ "$load" = bursts ] && bursts
    answer=$(in_group "$group" memstatus --go "$megabytes" --json)
    result "$id" go "$megabytes $? $answer"
    kill "$sampler"
    wait "$sampler" 2>/dev/null
    result "$id" samples "$(tr '\n' '|' < /tmp/samples)"
    if [ "$guard" = earlyoom ]; then
        result "$id" guard "$(tail -c +"$((guard_log_before + 1))" /tmp/earlyoom.log | grep -c 'low memory')"
    fi
    if [ "$load" = bursts ]; then
        wait_for 50 bursts_held
        result "$id" members "$(cat /tmp/burst* 2>/dev/null | grep -c holding)"
    fi
    result "$id" kills "$kills_before $(group_kills) $(machine_kills)"
    load_down
    guard_down
    place_down
    swap_off
    # The next case's groups find no page cache that an earlier case's groups read.
    sync && echo 3 > /proc/sys/vm/drop_caches
    result "$id" seconds "$(echo "$started $(uptime_s)" | awk '{ printf "%.0f", $2 - $1 }')"
done < /cases

# The reach: what the kernel gives a program that takes 16 MiB at a time until it is killed,
# beside what "Go!" offers in the same state and whether it delivers a little less.
reach() {
    name=$1
    fill_cache
    status=$(in_group "$group" memstatus --status --json)
    offered=$(($(json_number "$status" goBudget) / MiB))
    before=$(machine_kills)
    answer=$(in_group "$group" memstatus --go $((offered * 99 / 100)) --json)
    result "$name" go "$((offered * 99 / 100)) $? $answer"
    result "$name" kills "$before $(machine_kills)"
    result "$name" offered "$offered"
    fill_cache
    in_group "$group" memory_hog 16 --climb > /tmp/climb 2>/dev/null
    result "$name" ceiling "$(tail -n 1 /tmp/climb | sed -n 's/holding \([0-9]*\) MiB/\1/p')"
}
while read -r state thp; do
    started=$(uptime_s)
    echo "$thp" > /sys/kernel/mm/transparent_hugepage/enabled
    group=""
    case $state in
    group)
        mkdir "$cg/g" && share 35 > "$cg/g/memory.max" && group=g
        truncate -s "$(share 15)" /mnt/own && in_group g cat /mnt/own >/dev/null ;;
    disk_swap) disk_swap_on 50 ;;
    esac
    reach "reach_${state}_$thp"
    swapoff -a
    [ -n "$group" ] && rmdir "$cg/$group" 2>/dev/null
    sync && echo 3 > /proc/sys/vm/drop_caches
    result "reach_${state}_$thp" seconds "$(echo "$started $(uptime_s)" | awk '{ printf "%.0f", $2 - $1 }')"
done < /reach

result "done" all "matrix ran"
poweroff -f
