#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""Go!" on a real, busy machine: swap in RAM, swap on disk, another program that starts
allocating while an attempt writes, a desktop's memory guard (earlyoom, also unseen from a PID
namespace; nohang's pressure rule), strict overcommit, a full page cache, and memory control
groups read through a long mountinfo or holding their own cache. Each scenario
makes one attempt over the real memory services, mostly filling the machine's memory, and
requires that the kernel killed nobody, that no guard would have acted and that every helper
lives. Whatever a scenario sets up (swap areas, devices, groups, files, helpers) is written
down first (leftovers.py) and undone afterwards, also when it fails; the test suite undoes
what a killed run left. Needs root; a scenario that the kernel cannot stage is skipped with its
reason. Prints a table: scenario, what the user reads, OOM kills, guard actions, time.
Usage: busy_machine.py ATTEMPT_PROBE MEMORY_HOG MEMSTATUS [unittest arguments]"""
import contextlib
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import leftovers

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from machine_memory import fill_page_cache, free_column, meminfo, per_cpu_free  # noqa: E402

PROBE = sys.argv.pop(1)
HOG = sys.argv.pop(1)
PROGRAM = sys.argv.pop(1)
MiB = 1024 * 1024
GiB = 1024 * MiB
ZRAM_CONTROL = "/sys/class/zram-control"
MEMORY_HIERARCHY = "/sys/fs/cgroup/memory"
ROWS = []


def oom_kills():
    with open("/proc/vmstat") as text:
        for line in text:
            if line.startswith("oom_kill "):
                return int(line.split()[1])
    raise KeyError("oom_kill")


def settled_available():
    """MemAvailable once memory has stopped moving: what an earlier scenario gave back, the
    kernel may still be freeing."""
    before = meminfo()["MemAvailable"]
    for _ in range(50):
        time.sleep(0.2)
        now = meminfo()["MemAvailable"]
        if abs(now - before) < 32 * MiB:
            return now
        before = now
    return before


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

    def __init__(self, mebibytes, incompressible=False, wait=False, touch=False):
        arguments = [HOG, str(mebibytes)] + (["--incompressible"] if incompressible else []) + \
            (["--wait"] if wait else []) + (["--touch"] if touch else [])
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
    leftovers.note("zram", number)
    try:
        write(f"/sys/block/zram{number}/disksize", str(size))
        subprocess.run(["mkswap", device], check=True, capture_output=True)
        subprocess.run(["swapon", "-p", "100", device], check=True)
        yield device
    finally:
        subprocess.run(["swapoff", device], capture_output=True)
        write(f"/sys/block/zram{number}/reset", "1")
        write(f"{ZRAM_CONTROL}/hot_remove", number)
        leftovers.done("zram", number)


@contextlib.contextmanager
def scratch_files(prefix, *names):
    """A folder of its own under /var/tmp for files of these names, written down before it is
    made; the files and the folder go afterwards."""
    folder = tempfile.mkdtemp(prefix=prefix, dir="/var/tmp")
    leftovers.note("folder", folder)
    paths = [os.path.join(folder, name) for name in names]
    for path in paths:
        leftovers.note("file", path)
    try:
        yield paths
    finally:
        for path in paths:
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
            leftovers.done("file", path)
        os.rmdir(folder)
        leftovers.done("folder", folder)


@contextlib.contextmanager
def swap_file(size):
    with scratch_files("memstatus-busy-", "swap") as (path,):
        leftovers.note("swap", path)
        try:
            subprocess.run(["fallocate", "-l", str(size), path], check=True)
            os.chmod(path, 0o600)
            subprocess.run(["mkswap", path], check=True, capture_output=True)
            subprocess.run(["swapon", path], check=True)
            yield path
        finally:
            subprocess.run(["swapoff", path], capture_output=True)
            leftovers.done("swap", path)


def die_with_parent():
    """In a helper's child: the kernel ends it should this test be killed."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


@contextlib.contextmanager
def kernel_setting(name, value):
    """A /proc/sys setting changed for the scenario and put back after, also after a kill."""
    path = "/proc/sys/" + name.replace(".", "/")
    with open(path) as setting:
        before = setting.read().strip()
    leftovers.note("sysctl", f"{path} {before}")
    try:
        write(path, str(value))
        yield
    finally:
        write(path, before)
        leftovers.done("sysctl", f"{path} {before}")


def program(*arguments, command=()):
    """The program from a terminal: its exit status and its JSON."""
    result = subprocess.run([*command, PROGRAM, *arguments, "--json"], capture_output=True,
                            text=True, timeout=600)
    return result.returncode, json.loads(result.stdout) if result.stdout else result.stderr


@contextlib.contextmanager
def sparse_file(size):
    """A file of `size` bytes that takes no room on disk: read, it fills the page cache with
    clean pages at memory speed."""
    with scratch_files("memstatus-cache-", "cache") as (path,):
        with open(path, "wb") as file:
            file.truncate(size)
        yield path


@contextlib.contextmanager
def filled_page_cache(leave_free):
    """The page cache filled until about `leave_free` bytes are free."""
    with sparse_file(0) as path:
        fill_page_cache(path, leave_free)
        yield path


class Earlyoom:
    """Debian's earlyoom, in dry-run mode: it says when it would act, and acts on nothing."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [shutil.which("earlyoom") or "/usr/bin/earlyoom", "--dryrun", *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            preexec_fn=die_with_parent)
        leftovers.note("process", f"{self.process.pid} {leftovers.process_start(self.process.pid)}")
        self.log = []
        self.started = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.started.wait(10):
            raise AssertionError(f"earlyoom did not start: {self.log}")

    def _read(self):
        for line in self.process.stdout:
            self.log.append(line.rstrip())
            if line.startswith("mem avail"):
                self.started.set()

    def actions(self):
        """The lines in which it would have sent a signal."""
        return [line for line in self.log if line.startswith("low memory")]

    def end(self):
        pid = f"{self.process.pid} {leftovers.process_start(self.process.pid)}"
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        self.process.stdout.close()
        leftovers.done("process", pid)


NOHANG_DESKTOP = """# The lines of Debian's nohang-desktop.conf that decide when it acts.
zram_checking_enabled = False
psi_checking_enabled = True
psi_path = /proc/pressure/memory
psi_metrics = full_avg10
psi_excess_duration = 30
psi_post_action_delay = 15
warning_threshold_min_mem  = 20 %
soft_threshold_min_mem = 5 %
soft_threshold_min_swap = 10 %
soft_threshold_max_psi  = 40
hard_threshold_min_mem = 2 %
hard_threshold_min_swap = 4 %
hard_threshold_max_psi = 90
"""


@contextlib.contextmanager
def nohang_stand_in():
    """A process that the program takes for nohang, by its name and arguments, with the
    desktop configuration of Debian's package. The real nohang has no dry run: it kills."""
    with scratch_files("memstatus-nohang-", "nohang", "nohang-desktop.conf") as (script, config):
        write(config, NOHANG_DESKTOP)
        write(script, "#!/bin/sh\nwhile :; do sleep 1; done\n")
        os.chmod(script, 0o755)
        process = subprocess.Popen([script, "--monitor", "-c", config], preexec_fn=die_with_parent)
        pid = f"{process.pid} {leftovers.process_start(process.pid)}"
        leftovers.note("process", pid)
        try:
            yield
        finally:
            process.kill()
            process.wait()
            leftovers.done("process", pid)


class Sampling:
    """Calls sample() every `period` seconds on a thread of its own, until stop()."""

    def __init__(self, period):
        self._period = period
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(self._period):
            self.sample()

    def stop(self):
        self._stop.set()
        self._thread.join()


class NohangRule(Sampling):
    """Samples nohang's pressure rule every 0.5 s, as nohang does: available memory at or
    below 5% and PSI "full" avg10 at or above 40, and how long both held in a row."""

    def __init__(self):
        self.longest = 0.0
        self.lowest_available = 100.0
        self.highest_full = 0.0
        self._since = None
        super().__init__(0.5)

    def sample(self):
        figures = meminfo()
        available = 100 * figures["MemAvailable"] / figures["MemTotal"]
        with open("/proc/pressure/memory") as pressure:
            full = float(pressure.read().split("full avg10=")[1].split()[0])
        self.lowest_available = min(self.lowest_available, available)
        self.highest_full = max(self.highest_full, full)
        now = time.monotonic()
        if available <= 5 and full >= 40:
            self._since = self._since or now
            self.longest = max(self.longest, now - self._since)
        else:
            self._since = None


class Sampler(Sampling):
    """Samples memory, swap, pressure and the host's balloon every 20 ms while an attempt runs.
    This machine's host may take memory back through its balloon driver at any time (the
    "Balloon" figure of /proc/meminfo, counted as used): what it took after the attempt's
    lowest point was freed by the attempt all the same."""

    def __init__(self, attempt=None):
        self.lowest_available = None
        # Available memory plus what the attempt's own process holds: where it falls, some
        # other program (or the host) took memory meanwhile.
        self._attempt = attempt
        self.lowest_beside_attempt = None
        self.both_used_beyond_90 = []
        self.highest_full_avg10 = None
        self.most_swap_used = 0
        self.most_free = 0
        self.balloon_at_start = meminfo().get("Balloon", 0)
        self.lowest_balloon = self.highest_balloon = self.balloon_at_start
        super().__init__(0.02)

    def sample(self):
        figures = meminfo()
        available = figures["MemAvailable"]
        self.lowest_available = min(available, self.lowest_available or available)
        if self._attempt is not None:
            with contextlib.suppress(FileNotFoundError, ProcessLookupError):
                beside = available + resident(self._attempt.pid)
                self.lowest_beside_attempt = min(beside, self.lowest_beside_attempt or beside)
        memory_used = 1 - available / figures["MemTotal"]
        swap_used = 1 - figures["SwapFree"] / figures["SwapTotal"] \
            if figures["SwapTotal"] else 0
        self.most_swap_used = max(self.most_swap_used,
                                  figures["SwapTotal"] - figures["SwapFree"])
        self.most_free = max(self.most_free, figures["MemFree"] + per_cpu_free())
        self.lowest_balloon = min(self.lowest_balloon, figures.get("Balloon", 0))
        self.highest_balloon = max(self.highest_balloon, figures.get("Balloon", 0))
        if memory_used > 0.9 and swap_used > 0.9:
            self.both_used_beyond_90.append((memory_used, swap_used))
        with contextlib.suppress(FileNotFoundError):
            with open("/proc/pressure/memory") as pressure:
                for line in pressure:
                    if line.startswith("full"):
                        value = float(line.split()[1].split("=")[1])
                        self.highest_full_avg10 = max(value, self.highest_full_avg10 or 0)

    def stop(self):
        super().stop()
        self.balloon_at_end = meminfo().get("Balloon", 0)

    def free_after(self):
        """free(1)'s "free" with the per-CPU free pages once the attempt has ended, counting
        what the host took back since then, or the most seen free while sampling: the release
        frees the region at once, and the host may take memory back before the attempt's
        process has ended."""
        return max(free_column() + per_cpu_free() + self.host_took_back(), self.most_free)

    def host_took_back(self):
        """What the host's balloon took after its lowest point while sampling."""
        return max(self.balloon_at_end - self.lowest_balloon, 0)

    def host_took_meanwhile(self):
        """What the balloon held at its highest beyond what it held at the start."""
        return self.highest_balloon - self.balloon_at_start

    def balloon_text(self):
        return (f"the host's balloon {self.balloon_at_start / GiB:.1f} GiB, "
                f"{self.lowest_balloon / GiB:.1f} to {self.highest_balloon / GiB:.1f} meanwhile, "
                f"{self.balloon_at_end / GiB:.1f} at the end")


@contextlib.contextmanager
def memory_group(limit):
    """A child group of the v1 memory hierarchy's root, limited to `limit` bytes."""
    folder = os.path.join(MEMORY_HIERARCHY, f"memstatus-scenario-{os.getpid()}")
    leftovers.note("group", folder)
    os.mkdir(folder)
    try:
        write(os.path.join(folder, "memory.limit_in_bytes"), str(limit))
        yield folder
    finally:
        leftovers.undo("group", folder)
        leftovers.done("group", folder)


def group_stat(folder, key):
    with open(os.path.join(folder, "memory.stat")) as stat:
        return dict(line.split() for line in stat)[key]


def group_oom_kills(folder):
    with open(os.path.join(folder, "memory.oom_control")) as control:
        return int(dict(line.split() for line in control).get("oom_kill", 0))

def start_attempt(megabytes, *group_procs, command=()):
    return subprocess.Popen([*command, PROBE, str(megabytes), *group_procs],
                            stdout=subprocess.PIPE, text=True,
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

    def wait_for_a_quarter(self, probe, region):
        """Until the attempt's process holds a quarter of its region, or has ended."""
        deadline = time.monotonic() + 120
        while resident(probe.pid) < region // 4 and probe.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the attempt never got going")
            time.sleep(0.01)

    def record(self, scenario, reads, guard_actions="no guard running"):
        kills = oom_kills() - self.kills_before
        ROWS.append((scenario, reads, kills, guard_actions, time.monotonic() - self.started))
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
            room = settled_available() - self.reserve
            # Free pages on per-CPU lists are room that MemAvailable misses; the request goes
            # 2 GiB beyond them too, but stays 1 GiB inside the budget, which misses them.
            uncounted = per_cpu_free()
            request = (room + min(uncounted + swap_size // 2, swap_size - GiB)) // MiB
            sampler = Sampler()
            reads = finish_attempt(start_attempt(request))
            sampler.stop()
            free_after = sampler.free_after()
            # The kernel may push some of the region's own pages to swap rather than the
            # helper's; given back, those free swap, not memory.
            region_swapped = max(sampler.most_swap_used - (meminfo()["SwapTotal"] -
                                                           meminfo()["SwapFree"]), 0)
            self.record(f"swap file of {swap_size / GiB:.0f} GiB on disk, a helper holding "
                        f"{self.total * 0.75 / GiB:.0f} GiB; {request:,} MB asked, "
                        f"{(request * MiB - room - uncounted) / GiB:.1f} GiB beyond the memory "
                        f"(counting {uncounted / GiB:.1f} GiB free on per-CPU lists); afterwards "
                        f"{free_after / GiB:.1f} GiB free and {region_swapped / GiB:.1f} GiB of "
                        "the region's own pages had gone to swap; memory and "
                        f"swap never both over 90% used (systemd-oomd's line), PSI full avg10 "
                        f"at most {sampler.highest_full_avg10}%; {sampler.balloon_text()}",
                        reads)
            self.assertEqual(reads, "attempt done")
            self.assertGreaterEqual(free_after + region_swapped, request * MiB,
                                    "free after the attempt, and swap given back")
            self.assertEqual(sampler.both_used_beyond_90, [])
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
                self.wait_for_a_quarter(probe, request * MiB)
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

    def beside_earlyoom(self, *arguments, line_percent):
        line = self.total * line_percent // 100
        guard = Earlyoom("-r", "3600", *arguments)
        try:
            available = settled_available()
            inside = (available - line - self.reserve - 512 * MiB) // MiB
            attempt = start_attempt(inside)
            sampler = Sampler(attempt)
            reads_inside = finish_attempt(attempt)
            sampler.stop()
            # The ask keeps 512 MiB from the line: it assumes that nothing else takes memory
            # meanwhile. Where something did, a refusal is the right answer, not a fault.
            taken_by_others = available - (sampler.lowest_beside_attempt or available)
            if reads_inside != "attempt done" and taken_by_others >= 256 * MiB:
                self.skipTest(f"the machine was not idle: while {inside:,} MB were written, "
                              f"other programs took {taken_by_others // MiB:,} MiB")
            # Halfway between the guard's line and the budget before guards were counted, which
            # kept back only 2%: far from both, should memory move meanwhile.
            available = settled_available()
            beyond = (available - line - self.reserve + line // 2) // MiB
            self.assertLess(beyond * MiB, available - self.reserve - GiB)
            reads_beyond = finish_attempt(start_attempt(beyond))
            time.sleep(1)  # earlyoom looks up to ten times a second
        finally:
            guard.end()
        lowest = 100 * sampler.lowest_available / self.total
        name = " ".join(("earlyoom",) + arguments) if arguments else "earlyoom at Debian's defaults"
        self.record(f"{name}: {inside:,} MB asked (its line less 512 MiB; memory available "
                    f"at least {lowest:.1f}%), then {beyond:,} MB (halfway between its line and "
                    "the old budget)", f"{reads_inside}\", then \"{reads_beyond}",
                    f"{len(guard.actions())} signals earlyoom would have sent")
        self.assertEqual(reads_inside, "attempt done")
        self.assertEqual(reads_beyond, "MEM_COMMIT failed")
        self.assertEqual(guard.actions(), [])
        self.assertGreater(lowest, line_percent)

    def test_beside_earlyoom_at_its_defaults(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap, where earlyoom's memory line decides")
        self.beside_earlyoom(line_percent=10)

    def test_beside_earlyoom_with_a_higher_line(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap, where earlyoom's memory line decides")
        self.beside_earlyoom("-m", "20", line_percent=20)

    def test_host_guard_out_of_sight_in_a_pid_namespace(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap, where earlyoom's memory line decides")
        namespace = ("unshare", "-pf", "--mount-proc")
        line = self.total // 10
        with filled_page_cache(leave_free=2 * GiB):
            guard = Earlyoom("-r", "3600")
            try:
                settled_available()
                status, figures = program("--status", command=namespace)
                request = (figures["goBudget"] - 256 * MiB) // MiB
                sampler = Sampler()
                exit_status, answer = program("--go", str(request), command=namespace)
                sampler.stop()
                time.sleep(1)  # earlyoom looks up to ten times a second
            finally:
                guard.end()
        lowest = 100 * sampler.lowest_available / self.total
        self.record(f"earlyoom (dry run) at Debian's defaults on the host, page cache filled; "
                    f"the program in its own PID namespace and /proc, which hide earlyoom: "
                    f"{request:,} MB asked (what it offered less 256 MB; memory available at "
                    f"least {lowest:.1f}%)", answer["message"] or "attempt done",
                    f"{len(guard.actions())} signals earlyoom would have sent")
        self.assertEqual(status, 0)
        self.assertEqual(figures["guardsOutOfSight"], "PID namespace")
        self.assertEqual((exit_status, answer["outcome"]), (0, "done"))
        self.assertEqual(guard.actions(), [])
        self.assertGreater(sampler.lowest_available, line)

    def test_beside_nohangs_pressure_rule(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap of its own")
        if not os.path.exists("/proc/pressure/memory"):
            self.skipTest("the kernel has no PSI, so nohang's pressure rule never acts")
        working = 14 * GiB
        with swap_file(16 * GiB), helper(working // MiB, touch=True) as hog, nohang_stand_in():
            hog.wait_holding()
            with filled_page_cache(leave_free=GiB):
                settled_available()
                status, figures = program("--status")
                request = (figures["goBudget"] - 256 * MiB) // MiB
                rule = NohangRule()
                exit_status, answer = program("--go", str(request))
                rule.stop()
                self.record(f"nohang's pressure rule as in nohang-desktop.conf (a stand-in by "
                            f"name and arguments), disk swap 16 GiB, a program of 14 GiB at work, "
                            f"page cache filled; {request:,} MB asked (what it offered less 256 "
                            f"MB); available memory at least {rule.lowest_available:.1f}%, PSI "
                            f"full avg10 at most {rule.highest_full:.1f}%, the rule held at most "
                            f"{rule.longest:.1f} s",
                            answer["message"] or "attempt done",
                            f"nohang's rule held {rule.longest:.1f} s of its 30 s")
                self.assertEqual(status, 0)
                self.assertIn(exit_status, (0, 1), answer)
                self.assertLess(rule.longest, 30)
                self.assertGreater(rule.lowest_available, 5)
                self.assertTrue(hog.alive())

    def test_strict_overcommit(self):
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap of its own")
        with filled_page_cache(leave_free=2 * GiB), \
                kernel_setting("vm.overcommit_ratio", 50), \
                kernel_setting("vm.overcommit_memory", 2), \
                helper(256, wait=True) as other:
            started = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True)
            if "Sanitizer" in started.stderr:
                self.skipTest("a sanitizer's shadow memory cannot be promised under strict "
                              "overcommit")
            status, figures = program("--status")
            if status != 0 and "Sanitizer" in figures:
                self.skipTest("a sanitizer's shadow memory cannot be promised under strict "
                              "overcommit")
            headroom = figures["commitHeadroom"]
            request = figures["goBudget"] // 2 // MiB
            probe = subprocess.Popen([PROGRAM, "--go", str(request), "--json"],
                                     stdout=subprocess.PIPE, text=True)
            try:
                self.wait_for_a_quarter(probe, request * MiB)
                other.go()  # another program allocates 256 MiB meanwhile
                output, _ = probe.communicate(timeout=300)
            finally:
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
            other.wait_holding()
            other_lives = other.alive()
            answer = json.loads(output)
            # Once committed, the region is the kernel's promise: nearly all of the headroom
            # may be written without the looks around counting it a second time.
            most = (program("--status")[1]["goBudget"] - 256 * MiB) // MiB
            most_status, most_answer = program("--go", str(most))
        self.record(f"vm.overcommit_memory=2, ratio 50, page cache filled: commit limit "
                    f"{figures['commitLimit'] / GiB:.2f} GiB, headroom {headroom / GiB:.2f} GiB, "
                    f"offered {figures['goBudget'] / GiB:.2f} GiB; {request:,} MB asked (half), "
                    f"another program takes 256 MiB meanwhile; then {most:,} MB (what it offered "
                    "less 256 MB)", f"{answer['message'] or 'attempt done'}\", then \""
                    f"{most_answer['message'] or 'attempt done'}")
        self.assertEqual(status, 0)
        self.assertLessEqual(figures["goBudget"], headroom - 256 * MiB)
        self.assertEqual((probe.returncode, answer["outcome"]), (0, "done"))
        self.assertTrue(other_lives)
        self.assertEqual((most_status, most_answer["outcome"]), (0, "done"))

    def test_what_holds_the_budget(self):
        """Each bound this machine can make, as --status names it in both formats."""
        if meminfo()["SwapTotal"] > 0:
            self.skipTest("needs a machine without swap, where earlyoom's memory line decides")

        def bound(command=()):
            status, figures = program("--status", command=command)
            self.assertEqual(status, 0, figures)
            text = subprocess.run([*command, PROGRAM, "--status"], capture_output=True,
                                  text=True, timeout=60).stdout
            said = re.search(r"^Bounded by +(.*)$", text, re.MULTILINE)
            return figures, figures["budgetBound"], said.group(1) if said else text

        found = {}
        found["memory"] = bound()
        if os.path.isdir(MEMORY_HIERARCHY):
            with memory_group(GiB) as group:
                procs = os.path.join(group, "cgroup.procs")
                found["v1 group"] = bound(("sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"))
        guard = Earlyoom("-r", "3600")
        try:
            found["earlyoom"] = bound()
        finally:
            guard.end()
        with kernel_setting("vm.overcommit_ratio", 50), kernel_setting("vm.overcommit_memory", 2):
            started = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True)
            # A sanitizer's shadow memory cannot be promised under strict overcommit.
            if "Sanitizer" not in started.stderr:
                found["strict overcommit"] = bound()
        expected = {
            "memory": ("memory", None, None,
                       "what memory and disk swap can give, less 2% kept for the system"),
            "v1 group": ("controlGroup", "memory.limit_in_bytes", None,
                         "the memory control group's memory.limit_in_bytes"),
            "earlyoom": ("guard", "earlyoom", "10%", "earlyoom's 10% line"),
            "strict overcommit": ("commitLimit", None, None, "the commit limit"),
        }
        for case, (figures, json_bound, text_bound) in found.items():
            self.record(f"what holds the budget: {case}",
                        f"{figures['goBudget'] // MiB:,} MB: {text_bound}")
            kind, by, line, text = expected[case]
            self.assertEqual((json_bound["kind"], json_bound["by"], json_bound["line"],
                              json_bound["text"]), (kind, by, line, text), case)
            self.assertEqual(text_bound, text, case)
        if "v1 group" in found:
            self.assertEqual(found["v1 group"][0]["groupLimit"], GiB)
        if "strict overcommit" in found:
            self.assertIsNotNone(found["strict overcommit"][0]["commitHeadroom"])
        self.assertIsNone(found["memory"][0]["commitHeadroom"])

    def test_no_guard_keeps_the_reach(self):
        for _ in range(2):
            with filled_page_cache(leave_free=2 * GiB):
                figures = meminfo()
                request = (figures["MemAvailable"] - GiB) // MiB
                # What the budget keeps beyond the request; should the host take more back
                # during the attempt, the room is truly gone and the refusal right.
                margin = figures["MemAvailable"] - self.reserve - request * MiB
                sampler = Sampler()
                reads = finish_attempt(start_attempt(request))
                sampler.stop()
                free_after = sampler.free_after()
            if sampler.host_took_meanwhile() < margin:
                break
        else:
            self.skipTest(f"the host took back memory during both attempts; last: "
                          f"{sampler.balloon_text()}")
        self.record(f"page cache filled to {figures['MemFree'] / GiB:.1f} GiB free; "
                    f"{request:,} MB asked (MemAvailable less 1 GiB); PSI full avg10 at most "
                    f"{sampler.highest_full_avg10}%; {sampler.balloon_text()}", reads)
        self.assertEqual(reads, "attempt done")
        self.assertGreaterEqual(free_after, request * MiB, "free after the attempt")

    def test_group_seen_through_a_long_mountinfo(self):
        if not os.path.isdir(MEMORY_HIERARCHY):
            self.skipTest("no v1 memory hierarchy to make a group in")
        with memory_group(512 * MiB) as group:
            # In a mount namespace of its own: 80 mounts, then the memory hierarchy mounted
            # again last, so that its line lies far beyond the first page of mountinfo.
            script = f"""
                umount {MEMORY_HIERARCHY} || exit 2
                for i in $(seq 80); do
                    mkdir -p /tmp/memstatus-mounts/$i
                    mount -t tmpfs -o size=64k memstatus-$i /tmp/memstatus-mounts/$i || exit 2
                done
                mount -t cgroup -o memory cgroup {MEMORY_HIERARCHY} || exit 2
                wc -c < /proc/self/mountinfo >&2
                exec "$@"
            """
            probe = start_attempt(8192, os.path.join(group, "cgroup.procs"),
                                  command=("unshare", "-m", "--propagation", "private",
                                           "sh", "-c", script, "sh"))
            reads = finish_attempt(probe)
            group_kills = group_oom_kills(group)
        self.record("a group limited to 512 MiB, its hierarchy's line last of a mountinfo of "
                    "82 mounts; 8,192 MB asked", reads)
        self.assertEqual(reads, "MEM_COMMIT failed")
        self.assertEqual(group_kills, 0, "the group's OOM killer killed")

    def test_group_with_its_own_cache(self):
        if not os.path.isdir(MEMORY_HIERARCHY):
            self.skipTest("no v1 memory hierarchy to make a group in")
        with memory_group(6 * GiB) as group, sparse_file(4 * GiB) as path:
            procs = os.path.join(group, "cgroup.procs")
            # Read from inside the group, so that the cache is the group's.
            subprocess.run(["sh", "-c", f'echo $$ > {procs} && exec cat "$1"', "sh", path],
                           stdout=subprocess.DEVNULL, check=True)
            cache_before = int(group_stat(group, "total_cache"))
            self.assertGreater(cache_before, 3 * GiB, "the group's cache did not fill")
            reads = finish_attempt(start_attempt(3072, procs))
            cache_after = int(group_stat(group, "total_cache"))
            group_kills = group_oom_kills(group)
        self.record(f"a group limited to 6 GiB holding {cache_before / GiB:.1f} GiB of its own "
                    f"page cache; 3,072 MB asked (its cache afterwards "
                    f"{cache_after / GiB:.1f} GiB)", reads)
        self.assertEqual(reads, "attempt done")
        self.assertLess(cache_after, cache_before - 768 * MiB, "the group's cache stayed")
        self.assertEqual(group_kills, 0, "the group's OOM killer killed")


def print_table():
    print("\n| scenario | the user reads | OOM kills | guard actions | time taken |\n"
          "|---|---|---|---|---|")
    for scenario, reads, kills, guard, seconds in ROWS:
        print(f"| {scenario} | \"{reads}\" | {kills} | {guard} | {seconds:.1f} s |")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the scenarios make swap areas and fill the memory, which needs root")
        sys.exit(77)
    # A stop from outside still undoes what the scenario set up; a kill leaves it to the
    # suite's clean-up (leftovers.py --undo).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if leftovers._lines():
        print("refused: the machine still holds what an earlier run set up; "
              f"undo it with {os.path.dirname(__file__)}/leftovers.py --undo")
        sys.exit(1)
    result = unittest.main(exit=False, verbosity=2).result
    print_table()
    sys.exit(0 if result.wasSuccessful() else 1)
