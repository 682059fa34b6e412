#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""Go!" on a real, busy machine: swap in RAM, swap on disk, and another program that starts
allocating while an attempt writes. Each scenario fills most of the machine's memory with a
helper program, makes one attempt over the real memory services, and requires that the kernel
killed nobody and that every helper lives. Whatever a scenario sets up (swap areas, devices,
helpers) it undoes, also when it fails. Needs root; a scenario that the kernel cannot stage
is skipped with its reason. Prints a table: scenario, what the user reads, OOM kills, time.
Usage: busy_machine.py ATTEMPT_PROBE MEMORY_HOG [unittest arguments]"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = sys.argv.pop(1)
HOG = sys.argv.pop(1)
MiB = 1024 * 1024
GiB = 1024 * MiB
ZRAM_CONTROL = "/sys/class/zram-control"
ROWS = []


def meminfo():
    with open("/proc/meminfo") as text:
        return {line.split(":")[0]: int(line.split()[1]) * 1024 for line in text}


def oom_kills():
    with open("/proc/vmstat") as text:
        for line in text:
            if line.startswith("oom_kill "):
                return int(line.split()[1])
    raise KeyError("oom_kill")


def free_bytes():
    """The "free" column of free(1)'s memory row."""
    output = subprocess.run(["free", "-b"], check=True, text=True, capture_output=True).stdout
    row = next(line for line in output.splitlines() if line.startswith("Mem:"))
    return int(row.split()[3])


def swap_used(device):
    with open("/proc/swaps") as swaps:
        for line in swaps:
            if line.split()[0] == device:
                return int(line.split()[3]) * 1024
    raise KeyError(device)


def write(path, text):
    with open(path, "w") as file:
        file.write(text)


class Hog:
    """The helper: another program holding memory until the test lets it go."""

    def __init__(self, mebibytes, incompressible=False, wait=False):
        arguments = [HOG, str(mebibytes)] + (["--incompressible"] if incompressible else []) + \
            (["--wait"] if wait else [])
        # It ends when its standard input closes, so it never outlives the test.
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def wait_holding(self):
        line = self.process.stdout.readline()
        if not line.startswith("holding"):
            raise AssertionError(f"the helper did not get its memory: {line!r}, "
                                 f"status {self.process.poll()}")

    def alive(self):
        return self.process.poll() is None

    def end(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


@contextlib.contextmanager
def helper(*arguments, **options):
    hog = Hog(*arguments, **options)
    try:
        yield hog
    finally:
        hog.end()


@contextlib.contextmanager
def zram_swap(size):
    with open(f"{ZRAM_CONTROL}/hot_add") as added:
        number = added.read().strip()
    device = f"/dev/zram{number}"
    try:
        write(f"/sys/block/zram{number}/disksize", str(size))
        subprocess.run(["mkswap", device], check=True, capture_output=True)
        subprocess.run(["swapon", "-p", "100", device], check=True)
        yield device
    finally:
        subprocess.run(["swapoff", device], capture_output=True)
        write(f"/sys/block/zram{number}/reset", "1")
        write(f"{ZRAM_CONTROL}/hot_remove", number)


@contextlib.contextmanager
def swap_file(size):
    folder = tempfile.mkdtemp(prefix="memstatus-busy-", dir="/var/tmp")
    path = os.path.join(folder, "swap")
    try:
        subprocess.run(["fallocate", "-l", str(size), path], check=True)
        os.chmod(path, 0o600)
        subprocess.run(["mkswap", path], check=True, capture_output=True)
        subprocess.run(["swapon", path], check=True)
        yield path
    finally:
        subprocess.run(["swapoff", path], capture_output=True)
        with contextlib.suppress(FileNotFoundError):
            os.remove(path)
        os.rmdir(folder)


def start_attempt(megabytes):
    return subprocess.Popen([PROBE, str(megabytes)], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))


def finish_attempt(probe):
    """What the user reads at the end, or how the attempt's process ended otherwise."""
    output, _ = probe.communicate(timeout=300)
    if probe.returncode != 0:
        return f"(nothing: the program ended with status {probe.returncode})"
    return output.strip()


def resident(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class BusyMachine(unittest.TestCase):
    def setUp(self):
        self.kills_before = oom_kills()
        self.started = time.monotonic()
        self.total = meminfo()["MemTotal"]
        self.reserve = self.total // 50  # what the program keeps for the rest of the system

    def record(self, scenario, reads):
        kills = oom_kills() - self.kills_before
        ROWS.append((scenario, reads, kills, time.monotonic() - self.started))
        self.assertEqual(kills, 0, "the kernel killed a process")

    def test_swap_in_ram_is_no_room(self):
        if not os.path.isdir(ZRAM_CONTROL):
            self.skipTest("the kernel has no zram")
        with zram_swap(self.total // 3) as device, \
                helper(int(self.total * 0.72) // MiB, incompressible=True) as hog:
            hog.wait_holding()
            figures = meminfo()
            room = figures["MemAvailable"] - self.reserve
            counted_before = room + figures["SwapFree"]  # zram's free space counted as room
            request = (room + counted_before) // 2 // MiB
            self.assertGreater(request * MiB, room + GiB)
            reads = finish_attempt(start_attempt(request))
            self.record(f"zram swap of {self.total // 3 / GiB:.0f} GiB, a helper holding "
                        f"{self.total * 0.72 / GiB:.0f} GiB that does not compress; "
                        f"{request:,} MB asked", reads)
            self.assertEqual(reads, "MEM_COMMIT failed")
            # Refused at the commit: nothing of the helper's was pushed into the device.
            self.assertLess(swap_used(device), 16 * MiB)
            self.assertTrue(hog.alive())

    def test_disk_swap_makes_room(self):
        swap_size = 4 * GiB
        with swap_file(swap_size), helper(int(self.total * 0.75) // MiB) as hog:
            hog.wait_holding()
            room = meminfo()["MemAvailable"] - self.reserve
            request = (room + swap_size // 2) // MiB
            reads = finish_attempt(start_attempt(request))
            free_after = free_bytes()
            self.record(f"swap file of {swap_size / GiB:.0f} GiB on disk, a helper holding "
                        f"{self.total * 0.75 / GiB:.0f} GiB; {request:,} MB asked, "
                        f"{(request * MiB - room) / GiB:.1f} GiB beyond the memory", reads)
            self.assertEqual(reads, "attempt done")
            self.assertGreaterEqual(free_after, request * MiB, "free(1) after the attempt")
            self.assertTrue(hog.alive())

    def test_attempt_backs_off_for_a_program_that_allocates(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap, so that the budget is the memory")
        helper_size = self.total // 6
        with helper(helper_size // MiB, wait=True) as hog:
            request = (meminfo()["MemAvailable"] - self.reserve - 512 * MiB) // MiB
            probe = start_attempt(request)
            try:
                # The helper starts once a quarter of the region is written.
                deadline = time.monotonic() + 120
                while resident(probe.pid) < request * MiB // 4 and probe.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the attempt never got going")
                    time.sleep(0.01)
                hog.go()
                reads = finish_attempt(probe)
            finally:
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
            hog.wait_holding()
            self.record(f"a helper that takes {helper_size / GiB:.0f} GiB once a quarter of "
                        f"an attempt of {request:,} MB (512 MiB inside its budget) is written",
                        reads)
            self.assertEqual(reads, "MEM_COMMIT failed")
            self.assertTrue(hog.alive())


def print_table():
    print("\n| scenario | the user reads | OOM kills | time taken |\n|---|---|---|---|")
    for scenario, reads, kills, seconds in ROWS:
        print(f"| {scenario} | \"{reads}\" | {kills} | {seconds:.1f} s |")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the scenarios make swap areas and fill the memory, which needs root")
        sys.exit(77)
    # A stop from outside still undoes what the scenario set up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    result = unittest.main(exit=False, verbosity=2).result
    print_table()
    sys.exit(0 if result.wasSuccessful() else 1)
