#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""memstatus as a fleet collects it: Prometheus' node_exporter (Debian's package), listening on
127.0.0.1 with its textfile collector pointed at a folder, into which
`memstatus --status --format openmetrics --output` writes; its /metrics, read over HTTP, carries
every memstatus figure with the value that `--status --json` gives at the same moment. Both
read one moment: /proc's moving figures are frozen for them in a mount namespace of their own.
Usage: test_node_exporter.py PROGRAM [unittest arguments]"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

PROGRAM = sys.argv.pop(1)
EXPORTER = shutil.which("prometheus-node-exporter") or "/usr/bin/prometheus-node-exporter"
# What moves between two runs; the rest (swaps, groups, settings) stands still meanwhile.
MOVING = ("/proc/meminfo", "/proc/pressure/memory")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def at_one_moment(folder, *commands):
    """Runs each command line in a mount namespace where /proc's moving figures are copies
    taken once; returns their outputs."""
    binds = []
    for source in MOVING:
        if os.path.exists(source):
            copy = os.path.join(folder, os.path.basename(source) + ".frozen")
            shutil.copyfile(source, copy)
            binds.append(f"mount --bind {copy} {source}")
    script = " && ".join(binds + ['for command in "$@"; do sh -c "$command" || exit; '
                                  'echo "--- end"; done'])
    result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *commands],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return result.stdout.split("--- end\n")[:-1]


def scrape(port):
    """memstatus's samples from the exporter's /metrics: {(name, labels): value}."""
    deadline = time.monotonic() + 30
    while True:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as page:
                text = page.read().decode()
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    samples = {}
    for line in text.splitlines():
        match = re.match(r"^(memstatus_\w+|node_textfile_scrape_error)(?:\{(.*)\})? (\S+)$", line)
        if match:
            labels = frozenset(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', match.group(2) or ""))
            samples[(match.group(1), labels)] = float(match.group(3))
    return samples


def expected_samples(figures):
    """Each sample that --status --json's figures call for, with its value."""
    def series(name, value, **labels):
        return {(name, frozenset(labels.items())): float(value)}

    expected = {}
    for name, value in (("memory_total_bytes", figures["totalPhys"]),
                        ("memory_free_bytes", figures["availPhys"]),
                        ("memory_available_bytes", figures["memAvailable"]),
                        ("go_budget_bytes", figures["goBudget"]),
                        ("zswap_pool_bytes", figures["zswapPool"]),
                        ("control_group_limit_bytes", figures["groupLimit"]),
                        ("control_group_room_bytes", figures["groupRoom"]),
                        ("commit_limit_bytes", figures["commitLimit"]),
                        ("commit_headroom_bytes", figures["commitHeadroom"]),
                        ("commit_charge_bytes", figures["commitCharge"]),
                        ("system_cache_bytes", figures["systemCache"])):
        if value is not None:
            expected |= series("memstatus_" + name, value)
    expected |= series("memstatus_memory_load_ratio", figures["memoryLoad"] / 100)
    for backing, prefix in (("disk", "diskSwap"), ("zram", "memorySwap")):
        if figures[prefix + "Total"] is None:
            continue  # not Linux
        expected |= series("memstatus_swap_size_bytes", figures[prefix + "Total"], backing=backing)
        expected |= series("memstatus_swap_free_bytes", figures[prefix + "Free"], backing=backing)
    for kind in ("some", "full"):
        hundredths = figures[f"pressure{kind.title()}Avg10Hundredths"]
        if hundredths is not None:
            expected |= series("memstatus_memory_pressure_avg10_ratio", hundredths / 10000,
                               kind=kind)
    bound = {key: figures["budgetBound"][key] for key in ("kind", "by", "line")
             if figures["budgetBound"][key] is not None}
    expected |= series("memstatus_go_budget_bound_info", 1, **bound)
    if figures["guardsOutOfSight"] is not None:
        expected |= series("memstatus_guards_out_of_sight_info", 1,
                           reason=figures["guardsOutOfSight"])
    return expected


class NodeExporter(unittest.TestCase):
    def test_scrape_carries_the_json_figures(self):
        folder = tempfile.TemporaryDirectory(prefix="memstatus-textfile-")
        self.addCleanup(folder.cleanup)
        frozen = tempfile.TemporaryDirectory(prefix="memstatus-frozen-")
        self.addCleanup(frozen.cleanup)
        target = os.path.join(folder.name, "memstatus.prom")
        figures_text, written = at_one_moment(
            frozen.name, f"{PROGRAM} --status --json",
            f"{PROGRAM} --status --format openmetrics --output {target}")
        self.assertEqual(written, "", "--output wrote to standard output")
        figures = json.loads(figures_text)
        # Only the file itself: written beside it and renamed over it.
        self.assertEqual(os.listdir(folder.name), ["memstatus.prom"])

        port = free_port()
        exporter = subprocess.Popen(
            [EXPORTER, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
             "--collector.textfile", f"--collector.textfile.directory={folder.name}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(exporter.wait, 10)
        self.addCleanup(exporter.terminate)
        samples = scrape(port)

        self.assertEqual(samples.pop(("node_textfile_scrape_error", frozenset())), 0.0)
        expected = expected_samples(figures)
        self.assertEqual(samples, expected)
        self.assertGreater(samples[("memstatus_memory_total_bytes", frozenset())], 0)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: freezing /proc's figures in a mount namespace needs root")
        sys.exit(77)
    unittest.main()
