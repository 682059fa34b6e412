#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""Go!" under cgroup v2 on Debian 12's own kernel, in a virtual machine: this machine's memory
controller is bound to v1, and most users run v2. Fetches the kernel package (once, into the
cache folder), makes an initramfs of busybox, the program, the memory helper, the libraries
they need and the kernel's disk and ext4 modules, boots it under software emulation with a disk
for page cache and one for swap, and judges what scenarios.sh reports: a group's own cache
is room, memory.high bounds, memory.swap.max=0 takes swap away, a sibling's memory.min keeps its
cache, and a member allocating in bursts never meets the group's OOM killer.
Usage: cgroup_v2.py MEMSTATUS MEMORY_HOG CACHE_FOLDER [unittest arguments]"""
import json
import os
import sys
import tempfile
import time
import unittest

import machine

PROGRAM, HOG, CACHE = (os.path.abspath(argument) for argument in sys.argv[1:4])
del sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
MiB = machine.MiB
VM_MEMORY_MIB = 1536
# The modules for the disks and ext4.
MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]
ROWS = []


class CgroupV2(machine.MachineTest):
    @classmethod
    def setUpClass(cls):
        os.makedirs(CACHE, exist_ok=True)
        image, modules = machine.kernel(CACHE)
        cls.folder = tempfile.mkdtemp(prefix="memstatus-vm-")
        archive = machine.initramfs(cls.folder, modules, MODULES,
                                    os.path.join(HERE, "scenarios.sh"),
                                    {"memstatus": PROGRAM, "memory_hog": HOG})
        started = time.monotonic()
        cls.console = machine.boot(
            image, archive, [machine.disk(cls.folder, "cache.img", 1024 * MiB, ext4=True),
                             machine.disk(cls.folder, "swap.img", 1024 * MiB)], VM_MEMORY_MIB)
        cls.seconds = time.monotonic() - started
        cls.results = machine.results(cls.console)

    def go(self, scenario, index=0):
        """The request in MB, the exit status and the answer of one --go."""
        megabytes, status, answer = self.result(scenario, "go", index).split(" ", 2)
        return int(megabytes), int(status), json.loads(answer)

    def record(self, scenario, reads, kills):
        ROWS.append((scenario, reads, kills))

    def test_0_boots_debian_12_with_cgroup_v2(self):
        self.assertEqual(self.result("done", "all"), "scenarios ran")
        self.assertRegex(self.result("boot", "kernel"), r"^6\.1\.")
        self.assertTrue(self.result("boot", "cgroup").startswith("0::/"))

    def test_group_with_its_own_cache(self):
        status = json.loads(self.result("max_cache", "status"))
        cache_before = int(self.result("max_cache", "cache_before"))
        cache_after = int(self.result("max_cache", "cache_after"))
        megabytes, exit_status, answer = self.go("max_cache")
        self.record(f"memory.max 400 MiB, {cache_before / MiB:.0f} MiB of its own cache; "
                    f"{megabytes} MB asked (it offered {status['goBudget'] // MiB} MB); cache "
                    f"afterwards {cache_after / MiB:.0f} MiB", answer["message"] or "attempt done",
                    self.kills("max_cache"))
        self.assertGreater(cache_before, 250 * MiB, "the group's cache did not fill")
        self.assertEqual(status["groupLimit"], 400 * MiB)
        self.assertGreaterEqual(status["goBudget"], megabytes * MiB)
        self.assertEqual((exit_status, answer["outcome"]), (0, "done"))
        # While the region was held, no more cache than the limit left beside it.
        self.assertLessEqual(cache_after, 400 * MiB - megabytes * MiB, "the cache stayed")
        self.assertLess(cache_after, cache_before)
        self.assertEqual(self.kills("max_cache"), [0, 0])

    def test_memory_high_bounds_the_request(self):
        offered = int(self.result("high", "offered"))
        inside = self.go("high", 0)
        beyond = self.go("high", 1)
        events = int(self.result("high", "events"))
        self.record(f"memory.high 300 MiB: {offered} MB asked (what it offered), then 400 MB",
                    f"{inside[2]['outcome']}, then {beyond[2]['message']}", self.kills("high"))
        self.assertGreater(offered, 200)
        self.assertLess(offered, 300)
        self.assertEqual((inside[1], inside[2]["outcome"]), (0, "done"))
        self.assertEqual(events, 0, "the group went beyond memory.high and was throttled")
        self.assertEqual((beyond[1], beyond[2]["message"]), (1, "MEM_COMMIT failed"))
        self.assertEqual(self.kills("high"), [0, 0])
        # The group's own pressure, in the form the pressure watch reads.
        self.assertRegex(self.result("high", "pressure"),
                         r"^some avg10=\d+\.\d\d avg60=.*\|full avg10=\d+\.\d\d avg60=")

    def test_group_that_may_not_swap(self):
        machine = self.result("noswap", "machine").split()
        available = int(machine[1]) * 1024
        swap_free = int(machine[4]) * 1024
        without = json.loads(self.result("noswap", "status"))
        with_swap = json.loads(self.result("noswap", "status_with_swap"))
        megabytes, exit_status, answer = self.go("noswap")
        self.record(f"memory.swap.max 0 beside {swap_free / MiB:.0f} MiB of free disk swap: "
                    f"{megabytes} MB asked (available memory and 256 MB); it offered "
                    f"{without['goBudget'] // MiB} MB, and {with_swap['goBudget'] // MiB} MB in a "
                    "group that may swap", answer["message"], self.kills("noswap"))
        self.assertGreater(swap_free, 900 * MiB)
        self.assertLess(without["goBudget"], available)
        self.assertGreater(with_swap["goBudget"], available + 512 * MiB)
        self.assertEqual((exit_status, answer["message"]), (1, "MEM_COMMIT failed"))
        self.assertEqual(self.kills("noswap"), [0, 0])

    def test_sibling_protects_its_cache(self):
        cache_before = int(self.result("protected", "cache_before"))
        cache_after = int(self.result("protected", "cache_after"))
        available = int(self.result("protected", "machine").split()[1]) * 1024
        offered = int(self.result("protected", "offered"))
        inside = self.go("protected")
        beyond = self.go("protected_beyond")
        kills = self.kills("protected")
        self.record(f"a sibling with memory.min 600 MiB over {cache_before / MiB:.0f} MiB of "
                    f"cache: {inside[0]} MB asked ({offered} MB offered, available memory "
                    f"{available // MiB} MiB), then {beyond[0]} MB (available less 100 MiB); the "
                    f"sibling's cache afterwards {cache_after / MiB:.0f} MiB",
                    f"{inside[2]['outcome']}, then {beyond[2]['message']}", kills)
        self.assertGreater(cache_before, 450 * MiB)
        self.assertLessEqual(offered * MiB, available - cache_before)
        self.assertGreater(offered * MiB, available - cache_before - 64 * MiB)
        self.assertEqual((inside[1], inside[2]["outcome"]), (0, "done"))
        self.assertEqual((beyond[1], beyond[2]["message"]), (1, "MEM_COMMIT failed"))
        self.assertGreater(cache_after, cache_before - 32 * MiB, "the protected cache went")
        self.assertEqual(kills, [0, 0, 0])

    def test_member_allocating_in_bursts(self):
        offered = int(self.result("bursts", "offered"))
        megabytes, exit_status, answer = self.go("bursts")
        members = int(self.result("bursts", "members"))
        self.record(f"memory.max 400 MiB, a member taking 16 MiB eight times, 0.1 s apart, "
                    f"while {megabytes} MB are asked (all it offered)",
                    answer["message"] or "attempt done", self.kills("bursts"))
        self.assertGreater(offered, 300)
        self.assertIn((exit_status, answer["outcome"]), [(0, "done"), (1, "commit failed")])
        self.assertEqual(members, 8, "a member did not get its memory")
        self.assertEqual(self.kills("bursts"), [0, 0])


def print_table():
    print("\n| scenario (cgroup v2, Debian 12's kernel in a VM) | the user reads | OOM kills "
          "(groups, machine) |\n|---|---|---|")
    for scenario, reads, kills in ROWS:
        print(f"| {scenario} | \"{reads}\" | {' '.join(map(str, kills))} |")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    print_table()
    if hasattr(CgroupV2, "seconds"):
        print(f"\nThe machine ran {CgroupV2.seconds:.0f} s.")
    sys.exit(0 if result.wasSuccessful() else 1)
