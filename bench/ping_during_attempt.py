#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How long the window manager waits for a ping answer (_NET_WM_PING) during an attempt over
the real memory services, under the X display in $DISPLAY: at full speed, and with the
program held to 5% of a core by the cpu control group (as root). Desktops grey a window that
has not answered within about five seconds."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "endtoend"))
from wmping import Pinger  # noqa: E402

CPU_GROUPS = "/sys/fs/cgroup/cpu"
PING_EVERY = 0.05


def vm_size(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))


def xdotool(*words):
    return subprocess.run(["xdotool", *words], check=True, text=True,
                          stdout=subprocess.PIPE).stdout.strip()


def one_attempt(program, megabytes, cpu_percent):
    """Every ping's wait in seconds while the attempt held its region, and how long it held."""
    process = subprocess.Popen([program, str(megabytes)], stderr=subprocess.DEVNULL)
    group = None
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Memory status$")
        window = window.splitlines()[0]
        xdotool("windowfocus", "--sync", window)
        if cpu_percent:
            group = f"{CPU_GROUPS}/memstatus-bench-{os.getpid()}"
            os.mkdir(group)
            with open(f"{group}/cpu.cfs_period_us", "w") as period:
                period.write("100000")
            with open(f"{group}/cpu.cfs_quota_us", "w") as quota:
                quota.write(str(1000 * cpu_percent))
            with open(f"{group}/cgroup.procs", "w") as procs:
                procs.write(str(process.pid))
        pinger = Pinger(window)
        region = megabytes << 20
        idle = vm_size(process.pid)
        xdotool("key", "Return")
        while vm_size(process.pid) < idle + region // 2:
            time.sleep(0.001)
        started = time.monotonic()
        waits = []
        while vm_size(process.pid) > idle + region // 2:
            waits.append(pinger.ping(timeout=60))
            time.sleep(PING_EVERY)
        held = time.monotonic() - started
        pinger.close()
        return waits, held
    finally:
        process.terminate()
        process.wait()
        if group:
            os.rmdir(group)


def main():
    program = sys.argv[1]
    conditions = [("full speed", 4096, None, 5)]
    if os.geteuid() == 0 and os.path.isdir(CPU_GROUPS):
        conditions.append(("held to 5% of a core", 1024, 5, 3))
    else:
        print("(the 5% row needs root and the cpu control group)")
    print("\nPing answers during an attempt over the real memory services, "
          f"a ping every {PING_EVERY * 1000:.0f} ms after the last answer\n")
    print("| condition | attempt | attempts | pings | longest wait | median wait | attempt took |")
    print("|---|---|---|---|---|---|---|")
    for name, megabytes, cpu_percent, rounds in conditions:
        waits, held = [], []
        for _ in range(rounds):
            these, took = one_attempt(program, megabytes, cpu_percent)
            waits += these
            held.append(took)
        answered = [wait for wait in waits if wait is not None]
        longest = "no answer" if len(answered) < len(waits) else f"{max(answered) * 1000:.1f} ms"
        print(f"| {name} | {megabytes:,} MiB | {rounds} | {len(waits)} | {longest} | "
              f"{statistics.median(answered) * 1000:.1f} ms | "
              f"{min(held):.2f} to {max(held):.2f} s |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
