#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""Go!" beside the real systemd-oomd: Debian 12 made of its own packages (systemd,
systemd-oomd, D-Bus) boots as init in a virtual machine of Debian 12's own kernel, with huge
pages at that kernel's default. oomd watches root's user manager for pressure at 10% for 5 s,
below the 50% the program assumes where it cannot ask oomd, and the program runs in a unit one
folder below it. Judged here: oomd kills a program that stalls there (so it is armed), what
`oomctl dump` says is what the program reads, and "Go!" with the offer less 1% beside another
program at work and a full page cache gets oomd to kill nothing. Then nohang, Debian's package
at its desktop settings, in oomd's stead: "Go!" gets it to act on nothing, and a program that
takes memory until it is stopped is stopped by nohang (so it is armed).
Usage: oomd.py MEMSTATUS MEMORY_HOG CACHE_FOLDER [unittest arguments]"""
import base64
import glob
import json
import os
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
VM_MEMORY_MIB = 1024
MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]
PACKAGES = ["systemd", "systemd-sysv", "systemd-oomd", "dbus", "dbus-user-session", "nohang",
            "procps"]
# Below the line the program assumes (50% for 20 s), so that only reading oomd keeps it clear.
LIMIT_PERCENT, DURATION_SECONDS = 10, 5
SETTINGS = {
    "etc/systemd/system/user@.service.d/50-memstatus-test.conf":
        f"[Service]\nManagedOOMMemoryPressureLimit={LIMIT_PERCENT}%\n",
    "etc/systemd/oomd.conf.d/50-memstatus-test.conf":
        f"[OOM]\nDefaultMemoryPressureDurationSec={DURATION_SECONDS}s\n",
    "etc/systemd/system/memstatus-oomd.service":
        "[Unit]\nAfter=systemd-oomd.service dbus.service systemd-user-sessions.service\n"
        "[Service]\nExecStart=/usr/local/bin/oomd.sh\n"
        "[Install]\nWantedBy=multi-user.target\n",
}
LINKS = {
    "etc/systemd/system/multi-user.target.wants/memstatus-oomd.service":
        "/etc/systemd/system/memstatus-oomd.service",
    # The console carries the results, not a login prompt.
    "etc/systemd/system/serial-getty@ttyS0.service": "/dev/null",
}


class BesideOomd(machine.MachineTest):
    @classmethod
    def setUpClass(cls):
        os.makedirs(CACHE, exist_ok=True)
        image, modules = machine.kernel(CACHE)
        cls.folder = tempfile.mkdtemp(prefix="memstatus-oomd-")
        root = machine.debian_root(CACHE, PACKAGES)
        try:
            machine.add_programs(root, {"memstatus": PROGRAM, "memory_hog": HOG,
                                        "oomd.sh": os.path.join(HERE, "oomd.sh"),
                                        "readings.sh": os.path.join(HERE, "readings.sh")})
            for path, text in SETTINGS.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as settings:
                    settings.write(text)
            # nohang's package starts it at boot; it runs later, in oomd's stead.
            for link in glob.glob(os.path.join(root, "etc/systemd/system/*.wants/nohang*")):
                os.remove(link)
            for path, target in LINKS.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                os.symlink(target, os.path.join(root, path))
            disk = machine.disk(cls.folder, "root.img", 4 * VM_MEMORY_MIB * MiB, ext4=True,
                                content=root)
        finally:
            shutil.rmtree(root)
        archive = machine.initramfs(cls.folder, modules, MODULES,
                                    os.path.join(HERE, "to_systemd.sh"), {})
        started = time.monotonic()
        cls.console = machine.boot(
            image, archive, [disk, machine.disk(cls.folder, "swap.img", VM_MEMORY_MIB * MiB)],
            VM_MEMORY_MIB, timeout=900, append="quiet systemd.show_status=0")
        cls.seconds = time.monotonic() - started
        cls.results = machine.results(cls.console)

    def test_0_debian_boots_with_oomd_and_a_user_manager(self):
        self.assertEqual(self.result("boot", "oomd"), "active")
        journal = self.results.get("boot", {}).get("journal")
        self.assertEqual(self.result("boot", "user_manager"), "active",
                         base64.b64decode(journal[0]).decode() if journal else "")
        self.assertEqual(self.result("done", "all"), "oomd ran")

    def test_oomd_kills_a_program_stalled_below_its_line(self):
        before, after = self.kills("squeezed")
        self.assertGreater(after, before, "oomd killed nothing: it would not have acted on Go!")

    def test_what_oomd_says_it_watches_is_what_the_program_reads(self):
        dump = base64.b64decode(self.result("dump", "text")).decode()
        print(dump, flush=True)
        lines = [line.strip() for line in dump.splitlines()]
        self.assertIn(f"Default Memory Pressure Duration: {DURATION_SECONDS}s", lines)
        self.assertIn("Memory Pressure Monitored CGroups:", lines)
        watched = lines.index("Path: /user.slice/user-0.slice/user@0.service")
        self.assertGreater(watched, lines.index("Memory Pressure Monitored CGroups:"))
        self.assertEqual(lines[watched + 1], f"Memory Pressure Limit: {LIMIT_PERCENT:.2f}%")
        # The program's own reading of this very text is a fixture of the quick tier's.
        with open(os.path.join(HERE, "..", "fixtures", "oomctl-dump-debian12.txt")) as fixture:
            self.assertEqual([line.split(":")[0] for line in fixture.read().splitlines()],
                             [line.split(":")[0] for line in dump.splitlines()],
                             "oomctl dump is laid out otherwise than the fixture")

    def test_go_gets_oomd_to_kill_nothing(self):
        status = json.loads(self.result("go", "status"))
        megabytes, exit_status, answer = self.result("go", "answer").split(" ", 2)
        answer = json.loads(answer)
        samples = [float(sample) for sample in self.result("go", "samples").split()]
        before, after = self.kills("go")
        log = base64.b64decode(self.result("go", "oomd_log")).decode()
        print(f"{megabytes} MB asked of {status['goBudget'] // MiB} MB offered: "
              f"{answer['outcome']} {answer['message']!r}, exit status {exit_status}; the user "
              f"manager's full pressure (avg10) at most {max(samples, default=0):.2f}%; "
              f"oomd kills {after - before}; {self.seconds:.0f} s in the machine", flush=True)
        self.assertEqual(after, before, f"oomd killed during the attempt:\n{log}")
        self.assertIn(answer["outcome"], ("done", "commit failed"))

    def test_go_gets_nohang_to_act_on_nothing(self):
        self.assertEqual(self.result("nohang", "state"), "active")
        status = json.loads(self.result("nohang", "status"))
        megabytes, exit_status, answer = self.result("nohang", "go").split(" ", 2)
        answer = json.loads(answer)
        before, after = (int(count) for count in self.result("nohang", "actions").split())
        print(f"beside nohang: {megabytes} MB asked of {status['goBudget'] // MiB} MB offered "
              f"({status['budgetBound']['text']}): {answer['outcome']} {answer['message']!r}; "
              f"nohang's corrective actions {after - before}", flush=True)
        self.assertEqual(status["budgetBound"]["by"], "nohang")
        self.assertEqual(after, before, "nohang acted during the attempt")
        self.assertIn(answer["outcome"], ("done", "commit failed"))

    def test_nohang_stops_a_program_that_takes_all(self):
        actions_before, kills_before, actions_after, kills_after = (
            int(count) for count in self.result("climber", "actions").split())
        log = base64.b64decode(self.result("climber", "nohang_log")).decode()
        print(f"a climber: nohang's corrective actions {actions_after - actions_before}, the "
              f"kernel's OOM kills {kills_after - kills_before}", flush=True)
        self.assertGreater(actions_after, actions_before,
                           f"nohang did not act: it would not have acted on Go!\n{log}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
