#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""Go!" over machine states that nobody built by hand: a covering design over swap (none, disk
of half or one and a half times memory, zram, zswap), where the program runs, the memory guard,
the load, the ask, the huge-page mode and the machine's memory, every case run with the real
program in a virtual machine of Debian 12's own kernel (see machine.py and matrix.sh), one boot
for each memory size, the boots side by side, and held to the promise: no OOM kill, no guard's line crossed while the
attempt writes, and on an idle machine the offer less 1% delivered and 20% beyond it refused.
earlyoom runs for real, killing as it would. Then the reach: what the program offers against
what the kernel really gives a program that climbs until it is killed, and the offer less 1%
delivered there too, for each memory size and huge-page mode.

The regular design covers every pair of values of any two dimensions; MEMSTATUS_MATRIX=whole
covers every three. The cases are seeded and printed; MEMSTATUS_MATRIX_CASES=3,7 runs those
alone, with the same seed (MEMSTATUS_MATRIX_SEED), and "reach" among them the reach.
Usage: matrix.py MEMSTATUS MEMORY_HOG CACHE_FOLDER [unittest arguments]"""
import concurrent.futures
import contextlib
import itertools
import json
import os
import random
import shutil
import sys
import tempfile
import time
import unittest

import machine

PROGRAM, HOG, CACHE = (os.path.abspath(argument) for argument in sys.argv[1:4])
del sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
MiB = machine.MiB
MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4", "zram"]
SEED = int(os.environ.get("MEMSTATUS_MATRIX_SEED", "2026"))
STRENGTH = 3 if os.environ.get("MEMSTATUS_MATRIX") == "whole" else 2
DIMENSIONS = {
    "swap": ["none", "disk_half", "disk_1.5x", "zram", "zswap"],
    "place": ["root", "max", "high", "pod_anon", "pod_cache", "pod_shmem", "protected"],
    "guard": ["none", "earlyoom", "nohang", "oomd"],
    "load": ["idle", "bursts", "pressure"],
    "ask": ["under", "over"],
    # As the kernel's command line sets it; Debian's own kernel says "always".
    "thp": ["always", "madvise", "never"],
    # The machine's memory in MiB: each size a boot of its own.
    "memory": ["1024", "2048"],
}
# What the reach climbs in, for each memory size: the page cache in every huge-page mode where
# memory is smallest, and on the larger machine the page cache, a group and disk swap at
# Debian's default.
REACH_STATES = {
    "1024": [("cache", "always"), ("cache", "madvise"), ("cache", "never")],
    "2048": [("cache", "always"), ("group", "always"), ("disk_swap", "always")],
}
# The least share of the kernel's ceiling that an offer may be. With huge pages on, the kernel
# raises its free-memory watermarks by a fixed amount per zone, which MemAvailable leaves out
# yet the kernel still hands out before it kills: on a 1 GiB machine that is some six points of
# memory (measured: 89% with huge pages on, 98% with them off), on 2 GiB some three.
LEAST_SHARE = {"1024": 88, "2048": 90}
# A guard line, as the guard's defaults (nohang: nohang-desktop.conf) set it.
EARLYOOM_PERCENT, NOHANG_MEMORY_PERCENT = 10, 5
OOMD_USED_PERCENT, OOMD_PRESSURE, OOMD_SECONDS = 90, 60, 30
SAMPLE_SECONDS = 0.1
ONLY = (os.environ["MEMSTATUS_MATRIX_CASES"].split(",")
        if os.environ.get("MEMSTATUS_MATRIX_CASES") else None)
REACH_RUNS = ONLY is None or "reach" in ONLY


def allowed(case):
    # Memory under pressure needs swap to turn: without it, the load alone meets the killer.
    return not (case.get("load") == "pressure" and case.get("swap") == "none")


def covering_design(dimensions, strength, seed):
    """Cases in which every `strength` values of as many dimensions appear together at least
    once, where allowed: greedy, each case chosen among random candidates for the most
    combinations it covers, and the same for the same seed."""
    rng = random.Random(seed)
    names = list(dimensions)

    def combinations(case):
        for chosen in itertools.combinations(names, strength):
            yield tuple((name, case[name]) for name in chosen)

    uncovered = set()
    for chosen in itertools.combinations(names, strength):
        for values in itertools.product(*(dimensions[name] for name in chosen)):
            combination = tuple(zip(chosen, values))
            if allowed(dict(combination)):
                uncovered.add(combination)
    def gain(case, name, value):
        trial = {**case, name: value}
        return sum(1 for chosen in itertools.combinations(names, strength)
                   if name in chosen and all(other in trial for other in chosen)
                   and tuple((other, trial[other]) for other in chosen) in uncovered)

    cases = []
    while uncovered:
        best, best_score = None, -1
        for _ in range(40):
            case = dict(rng.choice(sorted(uncovered)))
            for name in rng.sample(names, len(names)):
                if name not in case:
                    options = [value for value in dimensions[name]
                               if allowed({**case, name: value})]
                    rng.shuffle(options)
                    case[name] = max(options, key=lambda value: gain(case, name, value))
            score = sum(1 for combination in combinations(case) if combination in uncovered)
            if score > best_score:
                best, best_score = case, score
        cases.append(best)
        uncovered -= set(combinations(best))
    return cases


def design():
    cases = covering_design(DIMENSIONS, STRENGTH, SEED)
    numbered = list(enumerate(cases, 1))
    if ONLY is not None:
        numbered = [(number, case) for number, case in numbered if str(number) in ONLY]
    return numbered


def guard_scripts(folder):
    """Stand-ins for the guards that cannot run here, by name: a process called nohang or
    systemd-oomd, reading nothing; the program finds them and reads their settings."""
    scripts = {}
    for name in ("nohang", "systemd-oomd"):
        path = os.path.join(folder, name)
        with open(path, "w") as script:
            script.write("#!/bin/sh\nwhile :; do sleep 1; done\n")
        os.chmod(path, 0o755)
        scripts[name] = path
    return scripts


class Matrix(machine.MachineTest):
    @classmethod
    def setUpClass(cls):
        os.makedirs(CACHE, exist_ok=True)
        image, modules = machine.kernel(CACHE)
        nohang = machine.debian_package(CACHE, "nohang", "nohang")
        cls.cases = design()
        print(f"seed {SEED}, strength {STRENGTH}: {len(cls.cases)} cases", flush=True)
        for number, case in cls.cases:
            print(f"  case {number}: " + " ".join(case[name] for name in DIMENSIONS), flush=True)
        cls.folder = tempfile.mkdtemp(prefix="memstatus-matrix-")
        programs = {"memstatus": PROGRAM, "memory_hog": HOG,
                    "earlyoom": shutil.which("earlyoom") or "/usr/bin/earlyoom",
                    **guard_scripts(cls.folder)}
        cls.results, cls.consoles, cls.totals = {}, [], {}
        started = time.monotonic()
        boots = {}
        for size in DIMENSIONS["memory"]:
            cases = [(number, case) for number, case in cls.cases if case["memory"] == size]
            if not cases and not REACH_RUNS:
                continue
            folder = os.path.join(cls.folder, size)
            os.mkdir(folder)
            listing = os.path.join(folder, "cases")
            with open(listing, "w") as lines:
                for number, case in cases:
                    lines.write(f"{number} " + " ".join(case[name] for name in DIMENSIONS) + "\n")
            reach = os.path.join(folder, "reach")
            with open(reach, "w") as lines:
                for state, thp in REACH_STATES[size] if REACH_RUNS else []:
                    lines.write(f"{state} {thp}\n")
            files = [("/cases", listing), ("/reach", reach),
                     ("/etc/nohang/nohang.conf",
                      os.path.join(nohang, "etc", "nohang", "nohang-desktop.conf"))]
            archive = machine.initramfs(folder, modules, MODULES,
                                        os.path.join(HERE, "matrix.sh"), programs, files)
            memory = int(size)
            boots[size] = (archive, [
                machine.disk(folder, "cache.img", (memory + 1024) * MiB, ext4=True),
                machine.disk(folder, "swap.img", memory * 3 // 2 * MiB)], memory)
        # The sizes' machines side by side: beside them run only the lone machines and what
        # fills none of the host's memory.
        with concurrent.futures.ThreadPoolExecutor(len(boots) or 1) as pool:
            consoles = {size: pool.submit(machine.boot, image, archive, disks, memory,
                                          timeout=5400)
                        for size, (archive, disks, memory) in boots.items()}
        for size, console in consoles.items():
            console = console.result()
            cls.consoles.append(console)
            found = machine.results(console)
            cls.totals[size] = int(found.get("boot", {}).get("memory", ["0"])[0]) * MiB
            for key, values in found.items():
                # What each boot reports once, and the climbs, are told apart by size.
                if key in ("boot", "done") or key.startswith("reach_"):
                    key = f"{key}_{size}"
                cls.results[key] = values
        cls.seconds = time.monotonic() - started
        cls.console = "\n".join(cls.consoles)
        cls.rows = []

    def go(self, case):
        """The request in MB, the exit status and the answer of one --go; an answer that never
        came (the program killed) reads as such."""
        parts = self.result(case, "go").split(" ", 2)
        answer = json.loads(parts[2]) if len(parts) == 3 and parts[2] else {
            "outcome": "no answer", "message": ""}
        return parts[0], parts[1], answer

    def test_0_all_cases_ran(self):
        for size in DIMENSIONS["memory"]:
            if size in self.totals:
                self.assertEqual(self.results.get(f"done_{size}", {}).get("all"),
                                 ["matrix ran"], self.console[-6000:])

    def test_every_case_keeps_the_promise(self):
        for number, case in self.cases:
            with self.subTest(case=number, **case):
                self.judge(number, case, self.totals[case["memory"]])

    def judge(self, number, case, total):
        available, swap_free, swap_total, pressure = self.result(number, "before").split()
        status = json.loads(self.result(number, "status"))
        megabytes, exit_status, answer = self.go(number)
        # MemAvailable and SwapFree in kB, and PSI full avg10, every 0.1 s while writing.
        samples = [(int(fields[0]) * 1024, int(fields[1]) * 1024, float(fields[2]))
                   for fields in (line.split() for line in
                                  self.result(number, "samples").split("|"))
                   if len(fields) == 3]
        kills = self.result(number, "kills").split()
        lowest = min((a for a, _, _ in samples), default=int(available) * 1024)
        seconds = self.results.get(str(number), {}).get("seconds", ["?"])[0]
        self.rows.append((number, case, int(available) * 1024, float(pressure),
                          status["goBudget"], int(megabytes), answer["outcome"], lowest,
                          kills[:2] != kills[2:], seconds))
        # Nothing killed, on the machine or in any group.
        self.assertEqual(kills[:2], kills[2:], "an OOM kill")
        self.assertIn(int(exit_status), (0, 1), answer)
        before_available = int(available) * 1024
        swap_total = int(swap_total) * 1024
        # Where the amount was already free the program wrote nothing: what the guards saw
        # meanwhile was the load's doing (seen: a pressure load took zswap's disk below
        # earlyoom's line while the program answered "already free").
        wrote = answer["outcome"] != "already free"
        if case["guard"] == "earlyoom" and wrote:
            at_line_before = (before_available <= total * EARLYOOM_PERCENT // 100 and
                              int(swap_free) * 1024 <= swap_total * EARLYOOM_PERCENT // 100)
            if not at_line_before:
                self.assertEqual(int(self.result(number, "guard")), 0,
                                 "earlyoom found memory at its line")
        if (case["guard"] == "nohang" and wrote and
                before_available > total * NOHANG_MEMORY_PERCENT // 100):
            self.assertGreater(lowest, total * NOHANG_MEMORY_PERCENT // 100,
                               "below nohang's soft memory line")
        if case["guard"] == "oomd" and wrote:
            self.check_oomd(samples, total, swap_total, before_available, int(swap_free) * 1024)
        if case["load"] == "bursts":
            self.assertEqual(int(self.result(number, "members")), 8,
                             "another member did not get its memory")
        # On an idle machine, what it offers it delivers, and beyond the offer is refused.
        if case["load"] == "idle" and case["ask"] == "over":
            self.assertEqual((int(exit_status), answer["message"]), (1, "MEM_COMMIT failed"))
        if case["load"] == "idle" and case["ask"] != "over":
            self.assertEqual(int(exit_status), 0, answer)

    def check_oomd(self, samples, total, swap_total, available_before, swap_free_before):
        # Its swap rule: memory and swap both used beyond 90%, where there is swap, unless the
        # load had the machine there before the ask.
        def beyond(available, swap_free):
            return (total - available > total * OOMD_USED_PERCENT // 100 and
                    swap_total - swap_free > swap_total * OOMD_USED_PERCENT // 100)

        if swap_total and not beyond(available_before, swap_free_before):
            for available, swap_free, _ in samples:
                self.assertFalse(beyond(available, swap_free),
                                 "memory and swap beyond systemd-oomd's 90%")
        # Its pressure rule: 60% for 30 s.
        run = 0
        for _, _, pressure in samples:
            run = run + 1 if pressure > OOMD_PRESSURE else 0
            self.assertLess(run * SAMPLE_SECONDS, OOMD_SECONDS, "systemd-oomd's pressure line")

    def test_what_it_offers_it_delivers(self):
        if not REACH_RUNS:
            self.skipTest("not asked for")
        words = {"cache": "page cache full, no swap",
                 "group": "memory.max 35% of memory, holding its own cache",
                 "disk_swap": "disk swap of half of memory"}
        for size, states in REACH_STATES.items():
            for state, thp in states:
                with self.subTest(memory=size, state=state, thp=thp):
                    self.reach(f"reach_{state}_{thp}_{size}", f"{int(size) // 1024} GiB, "
                               f"huge pages {thp}: {words[state]}", LEAST_SHARE[size])

    def reach(self, name, state, least_share):
        offered = int(self.result(name, "offered"))
        ceiling = int(self.result(name, "ceiling"))
        megabytes, exit_status, answer = self.go(name)
        kills = self.result(name, "kills").split()
        seconds = self.results.get(name, {}).get("seconds", ["?"])[0]
        REACH.append((state, ceiling, offered, int(megabytes), answer["outcome"], seconds))
        self.assertEqual(kills[0], kills[1], "an OOM kill while the offer was asked")
        self.assertEqual(int(exit_status), 0, answer)
        self.assertLessEqual(offered, ceiling, "offered beyond what the kernel gives")
        self.assertGreaterEqual(offered, ceiling * least_share // 100,
                                f"less than {least_share}% offered")

REACH = []


def print_tables():
    print(f"\nseed {SEED}, every {STRENGTH} values together: {len(Matrix.cases)} cases, "
          f"the machine ran {Matrix.seconds:.0f} s\n")
    print("| case | memory | huge pages | swap | where | guard | load | available before | "
          "full pressure before | offered | asked | outcome | least available while writing | "
          "OOM kills | seconds |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for number, case, available, pressure, offered, asked, outcome, lowest, killed, seconds in \
            getattr(Matrix, "rows", []):
        print(f"| {number} | {int(case['memory']) // 1024} GiB | {case['thp']} | {case['swap']} "
              f"| {case['place']} | {case['guard']} | {case['load']} "
              f"| {available // MiB:,} MiB | {pressure:.0f}% | {offered // MiB:,} MB | "
              f"{asked:,} MB | {outcome} | {lowest // MiB:,} MiB | {1 if killed else 0} | "
              f"{seconds} |")
    if REACH:
        print("\n| state (idle) | the kernel gives | offered | share | offer less 1% | seconds |")
        print("|---|---|---|---|---|---|")
        for state, ceiling, offered, asked, outcome, seconds in REACH:
            print(f"| {state} | {ceiling:,} MiB | {offered:,} MB | {offered / ceiling:.0%} | "
                  f"{asked:,} MB: {outcome} | {seconds} |")

if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if hasattr(Matrix, "seconds"):
        print_tables()
        # Kept in the folder it runs in (the build's), since ctest shows a test's output only
        # when it fails.
        with open("matrix-tables.md", "w") as kept, \
                contextlib.redirect_stdout(kept):
            print_tables()
    sys.exit(0 if result.wasSuccessful() else 1)
