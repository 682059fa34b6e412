#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program on a Wayland compositor, a headless Weston, through Qt's Wayland plugin:
its figures read back through AT-SPI, then closed as a session closes it, with status 0.
Usage: test_wayland.py PROGRAM [unittest arguments]"""
import os
import signal
import sys
import unittest

import atspi
from desktop import Desktop, wait_until

PROGRAM = sys.argv.pop(1)
CAPTIONS = ["Percent memory load", "Bytes of physical memory", "Free physical memory bytes",
            "Bytes of paging file", "Free bytes of paging file", "User bytes of address space",
            "User free bytes", "Allocation granularity"]


def loaded_libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {os.path.basename(line.split()[-1]) for line in maps if "/" in line}


class OnWayland(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(wayland=True)
        self.addCleanup(self.desktop.end)

    def test_figures_read_then_closed_by_the_session(self):
        process = self.desktop.start(PROGRAM)
        app = atspi.application()
        self.assertIsNotNone(app, "the program never appeared on the accessibility bus")
        libraries = loaded_libraries(process.pid)
        self.assertTrue(any(name.startswith("libQt6WaylandClient") for name in libraries))
        self.assertFalse(any(name.startswith("libQt6XcbQpa") for name in libraries))

        for caption in CAPTIONS:
            value = wait_until(lambda: atspi.labelled(app, caption))
            self.assertIsNotNone(value, caption)
            self.assertRegex(value.name, r"^[0-9,]* (Bytes|%)$", caption)
        granularity = atspi.labelled(app, "Allocation granularity").name
        self.assertEqual(granularity, f"{os.sysconf('SC_PAGESIZE'):,} Bytes")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
