#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""memstatus from a terminal, as a new user runs it on a machine without a display: --status
and --go, as text, JSON and OpenMetrics, with their exit statuses, a watch and its end, output
that cannot be written, the progress bar under a terminal and not in a pipe, and Ctrl+C during
a long attempt.
Usage: test_terminal.py PROGRAM [unittest arguments]"""
import json
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from machine_memory import PageCache, free_column, meminfo, per_cpu_free  # noqa: E402

PROGRAM = sys.argv.pop(1)
MiB = 1024 * 1024
GiB = 1024 * MiB
CAPTIONS = ["Percent memory load", "Bytes of physical memory", "Free physical memory bytes",
            "Bytes of paging file", "Free bytes of paging file", "User bytes of address space",
            "User free bytes", "Allocation granularity"]
# No display: what a server, a container or a remote shell gives.
ENVIRONMENT = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
ENVIRONMENT["LC_ALL"] = "C.UTF-8"


def run(*arguments, **options):
    return subprocess.run([PROGRAM, *arguments], capture_output=True, text=True, timeout=300,
                          env=ENVIRONMENT, **options)


def free_mebibytes():
    """The "free" column of free(1) in MiB."""
    return free_column() // MiB


CACHE_FOLDER = tempfile.TemporaryDirectory(prefix="memstatus-cache-", dir="/var/tmp")
# One fill for every test that needs a full page cache; each tops it up.
CACHE = PageCache(CACHE_FOLDER.name)


def tearDownModule():
    CACHE_FOLDER.cleanup()


class Terminal(unittest.TestCase):
    def test_status_as_the_window_shows_it(self):
        result = run("--status")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        for row, caption in enumerate(CAPTIONS):
            self.assertTrue(lines[row].startswith(caption), lines[row])
            # A zero reads "0", which the window leaves blank.
            self.assertRegex(lines[row], r"  [0-9]{1,3}(,[0-9]{3})* (%|Bytes)$")
        total = int(re.search(r"([0-9,]+) Bytes", lines[1]).group(1).replace(",", ""))
        self.assertEqual(total, meminfo()["MemTotal"])
        available = re.search(r"^Available memory +([0-9,]+) Bytes$", result.stdout, re.MULTILINE)
        self.assertIsNotNone(available, result.stdout)
        self.assertLess(abs(int(available.group(1).replace(",", "")) - meminfo()["MemAvailable"]),
                        256 * MiB)
        self.assertRegex(result.stdout, r'"Go!" would accept +[0-9,]+ MB \(')
        self.assertRegex(result.stdout, r"\nBounded by +\S")
        self.assertIn("Memory pressure (avg10)", result.stdout)

    def test_status_as_json(self):
        result = run("--status", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        figures = json.loads(result.stdout)
        kinds = {"guardsOutOfSight": str, "timestamp": str, "budgetBound": dict}
        for key, value in figures.items():
            kind = kinds.get(key, int)
            self.assertTrue(value is None or type(value) is kind, f"{key}: {value!r}")
        self.assertLess(abs(figures["memAvailable"] - meminfo()["MemAvailable"]), 256 * MiB)
        self.assertIn(figures["budgetBound"]["kind"],
                      ("memory", "controlGroup", "guard", "assumedGuard", "commitLimit"))
        # This machine sees its own processes and overcommits.
        self.assertIsNone(figures["guardsOutOfSight"])
        self.assertIsNone(figures["commitLimit"])
        self.assertEqual(figures["totalPhys"], meminfo()["MemTotal"])
        self.assertEqual(figures["allocationGranularity"], os.sysconf("SC_PAGESIZE"))
        self.assertLessEqual(figures["goBudget"], meminfo()["MemAvailable"] + meminfo()["SwapFree"])
        self.assertGreater(figures["goBudget"], 0)

    def test_guards_out_of_sight_in_a_pid_namespace(self):
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        # Asked apart, then together in one namespace, so that both read the same moment.
        script = f"{PROGRAM} --status --json; {PROGRAM} --status"
        result = subprocess.run(["unshare", "-pf", "--mount-proc", "sh", "-c", script],
                                capture_output=True, text=True, timeout=60, env=ENVIRONMENT)
        self.assertEqual(result.returncode, 0, result.stderr)
        figures = json.loads(result.stdout.splitlines()[0])
        self.assertEqual(figures["guardsOutOfSight"], "PID namespace")
        self.assertIn("Memory guards                 out of sight (PID namespace): earlyoom's "
                      "default lines assumed", result.stdout)
        # earlyoom's 10% line and the program's 2% are kept, though no guard runs here.
        self.assertLessEqual(figures["goBudget"],
                             meminfo()["MemAvailable"] + 256 * MiB - figures["totalPhys"] * 12 // 100)

    def test_openmetrics_passes_prometheus_own_check(self):
        result = run("--status", "--format", "openmetrics")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.endswith("\n# EOF\n"))
        check = subprocess.run(["promtool", "check", "metrics"], input=result.stdout,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        total = re.search(r"^memstatus_memory_total_bytes (\d+)$", result.stdout, re.MULTILINE)
        self.assertEqual(int(total.group(1)), meminfo()["MemTotal"])

    def test_output_that_cannot_be_written_exits_1(self):
        for arguments in ((), ("--json",), ("--format", "openmetrics")):
            with open("/dev/full", "w") as full:
                result = subprocess.run([PROGRAM, "--status", *arguments], stdout=full,
                                        stderr=subprocess.PIPE, text=True, timeout=60,
                                        env=ENVIRONMENT)
            self.assertEqual(result.returncode, 1, arguments)
            self.assertEqual(result.stderr, "memstatus: cannot write to standard output: "
                                            "No space left on device\n", arguments)
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "gone", "memstatus.prom")
            result = run("--status", "--format", "openmetrics", "--output", missing)
            self.assertEqual((result.returncode, result.stdout), (1, ""))
            self.assertEqual(result.stderr, f"memstatus: cannot write {missing}: No such file or "
                                            "directory\n")

    def test_watch_gives_a_json_line_per_interval(self):
        result = run("--status", "--interval", "0.2", "--count", "3", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3, result.stdout)
        times = [json.loads(line)["timestamp"] for line in lines]
        self.assertEqual(times, sorted(set(times)), "timestamps rise")
        for taken in times:
            self.assertRegex(taken, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

    def test_a_signal_ends_a_watch_at_once(self):
        for stop, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            # A report a minute: only a watch that ends at the signal ends within the timeout.
            process = subprocess.Popen([PROGRAM, "--status", "--interval", "60", "--json"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=ENVIRONMENT)
            first = process.stdout.readline()
            self.assertEqual(json.loads(first)["totalPhys"], meminfo()["MemTotal"])
            process.send_signal(stop)
            try:
                rest, errors = process.communicate(timeout=20)
            finally:
                process.kill()
            self.assertEqual(process.returncode, status, errors)
            self.assertEqual((rest, errors), ("", ""))

    def test_refusals_and_their_statuses(self):
        for megabytes, message, status in (("0", "Not a valid positive number", 2),
                                           ("-5", "Not a valid positive number", 2),
                                           ("lots", "Not a valid positive number", 2),
                                           ("1", "That amount is already free", 0),
                                           ("1000000", "MEM_COMMIT failed", 1),
                                           ("2000000000", "MEM_RESERVE failed", 1)):
            result = run("--go", megabytes)
            self.assertEqual(result.returncode, status, megabytes)
            self.assertEqual((result.stdout + result.stderr).strip(), message, megabytes)
        result = run("--go", "0", "--json")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(json.loads(result.stdout)["message"], "Not a valid positive number")

    def test_go_after_a_page_cache_fill(self):
        CACHE.fill(leave_free=3 * GiB)
        request = free_mebibytes() + 1024
        self.assertLessEqual(request, 6 * 1024, "too little cache to drop")
        result = run("--go", str(request), "--json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        outcome = json.loads(result.stdout)
        self.assertEqual(outcome["outcome"], "done")
        self.assertEqual(outcome["bytes"], request * MiB)
        self.assertGreaterEqual(outcome["freeAfter"], request * MiB)
        self.assertGreaterEqual((free_column() + per_cpu_free()) // MiB, request)

    def request_above_free(self):
        """A request that only dropping the page cache can meet, once more: each attempt
        drops it."""
        CACHE.fill(leave_free=3 * GiB)
        return str(free_mebibytes() + 512)

    def test_progress_bar_under_a_terminal_only(self):
        piped = run("--go", self.request_above_free())
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertNotIn("%", piped.stderr)
        self.assertRegex(piped.stdout, r"^[0-9,]+ Pages = [0-9,]+ Bytes at address [0-9,]+\n")

        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        with open(os.devnull, "w") as nothing:
            process = subprocess.Popen([PROGRAM, "--go", self.request_above_free()], stdout=nothing,
                                       stderr=terminal, env=ENVIRONMENT)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the program has ended and closed its end
                break
            if not chunk:
                break
            shown += chunk
        self.assertEqual(process.wait(timeout=300), 0)
        self.assertRegex(shown.decode(), r"\[#+ *\] 100%")

    def test_ctrl_c_gives_the_region_back(self):
        available = meminfo()["MemAvailable"]
        request = min(6 * GiB, available // 2) // MiB
        # Nothing counts as free only above the free figure: drop the request's worth first.
        CACHE.fill(leave_free=request * MiB // 2)
        process = subprocess.Popen([PROGRAM, "--go", str(request)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=ENVIRONMENT)
        deadline = time.monotonic() + 60
        mapped = None
        while mapped is None and time.monotonic() < deadline and process.poll() is None:
            with open(f"/proc/{process.pid}/maps") as maps:
                for line in maps:
                    start, end = (int(value, 16) for value in line.split()[0].split("-"))
                    if end - start == request * MiB:
                        mapped = line.split()[0]
            time.sleep(0.001)
        self.assertIsNotNone(mapped, "the region never appeared")
        time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        output, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, output + errors)
        self.assertRegex(errors, r"memstatus: stopped; the region at [0-9,]+ is given back")
        self.assertNotIn("Pages =", output)


if __name__ == "__main__":
    unittest.main()
