#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up time (process start to window mapped) and peak RSS of the program against a bare
Qt window with the same controls, alternating, under the X display in $DISPLAY."""
import statistics
import subprocess
import sys
import time

from Xlib import X, display

RUNS = 10


def start_once(screen, program):
    started = time.monotonic()
    process = subprocess.Popen([program], stderr=subprocess.DEVNULL)
    while True:
        event = screen.next_event()
        if event.type == X.MapNotify:
            shown = time.monotonic() - started
            break
    time.sleep(1.0)
    with open(f"/proc/{process.pid}/status") as status:
        peak_kib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    process.terminate()
    process.wait()
    return shown, peak_kib / 1024


def main():
    program, bare = sys.argv[1], sys.argv[2]
    screen = display.Display()
    screen.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    start_once(screen, program)
    start_once(screen, bare)
    times = {program: [], bare: []}
    peaks = {program: [], bare: []}
    for run in range(RUNS):
        for path in (program, bare) if run % 2 == 0 else (bare, program):
            shown, peak = start_once(screen, path)
            times[path].append(shown)
            peaks[path].append(peak)
    print(f"\nStart-up under Xvfb, {RUNS} alternating runs after one warm-up each, medians\n")
    print("| window | process start to window shown | peak RSS |")
    print("|---|---|---|")
    for name, path in (("the program", program), ("bare Qt window, same controls", bare)):
        print(f"| {name} | {statistics.median(times[path]) * 1000:.1f} ms "
              f"| {statistics.median(peaks[path]):.1f} MiB |")
    print(f"| ratio | {statistics.median(times[program]) / statistics.median(times[bare]):.3f} "
          f"| {statistics.median(peaks[program]) / statistics.median(peaks[bare]):.3f} |")


main()
