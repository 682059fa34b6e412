#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""CPU share of the real program left alone at the default 1000 ms period, under the X display
in $DISPLAY: once as the machine comes, once with another process churning memory so that the
free figure changes at nearly every refresh (each change repaints a figure)."""
import os
import subprocess
import sys
import time

SETTLE_SECONDS = 15  # start-up done, and the caret has stopped blinking
MEASURE_SECONDS = 60
CHURN = """
import random, time
while True:
    block = b"x" * (random.randint(1, 32) << 20)  # written, so the kernel must find the pages
    time.sleep(0.25)
"""


def cpu_milliseconds(pid):
    total = 0.0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/sched") as sched:
                for line in sched:
                    if line.startswith("se.sum_exec_runtime"):
                        total += float(line.split(":")[1])
        except FileNotFoundError:
            pass  # a thread that ended in between
    return total


def free_kib():
    with open("/proc/meminfo") as meminfo:
        return next(int(line.split()[1]) for line in meminfo if line.startswith("MemFree:"))


def share(program, churn):
    # Large blocks straight from and back to the kernel, never kept by malloc.
    churner = subprocess.Popen([sys.executable, "-c", CHURN],
                               env=dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")) if churn else None
    process = subprocess.Popen([program], stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE_SECONDS)
        before = cpu_milliseconds(process.pid)
        changes, last = 0, free_kib()
        for _ in range(MEASURE_SECONDS):
            time.sleep(1)
            now = free_kib()
            changes += now != last
            last = now
        used = cpu_milliseconds(process.pid) - before
    finally:
        process.terminate()
        process.wait()
        if churner:
            churner.terminate()
            churner.wait()
    return 100 * used / (MEASURE_SECONDS * 1000), changes


def main():
    program = sys.argv[1]
    print(f"\nThe program left alone at 1000 ms under Xvfb, {MEASURE_SECONDS} s after "
          f"{SETTLE_SECONDS} s of start-up\n")
    print("| machine | seconds in which the free figure changed | CPU share of one core |")
    print("|---|---|---|")
    for name, churn in (("as it comes", False), ("memory churned by another process", True)):
        percent, changes = share(program, churn)
        print(f"| {name} | {changes} of {MEASURE_SECONDS} | {percent:.3f}% |")


main()
