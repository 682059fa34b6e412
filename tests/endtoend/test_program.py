#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program in a real X window: driven by key presses, read back through AT-SPI as a
screen reader reads it. Usage: test_program.py PROGRAM [unittest arguments]"""
import mmap
import os
import re
import sys
import tempfile
import threading
import time
import unittest

from gi.repository import GLib

import atspi
from desktop import Desktop, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from machine_memory import fill_page_cache, meminfo  # noqa: E402

PROGRAM = sys.argv.pop(1)
CAPTIONS = ["Percent memory load", "Bytes of physical memory", "Free physical memory bytes",
            "Bytes of paging file", "Free bytes of paging file", "User bytes of address space",
            "User free bytes", "Allocation granularity"]
MESSAGES = ["Not a valid positive number", "That amount is already free", "MEM_RESERVE failed",
            "MEM_COMMIT failed"]
INTERVAL_BOX = "Display Refresh interval (msec)"


def manual_notes():
    """Each figure's caption in the manual page, with the text that explains it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                           "memstatus.1")) as manual:
        lines = manual.read().splitlines()
    figures = lines[lines.index(".SH FIGURES") + 1:]
    figures = figures[:next(i for i, line in enumerate(figures) if line.startswith(".SH"))]
    return {figures[i + 1][len(".B "):]: figures[i + 2]
            for i, line in enumerate(figures) if line == ".TP"}


def grouped(value):
    return f"{value:,}"


DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.end()


class Program(unittest.TestCase):
    scale = None

    def setUp(self):
        self.desktop = DESKTOP
        extra = {"QT_SCALE_FACTOR": self.scale} if self.scale else {}
        self.process = self.desktop.start(PROGRAM, **extra)
        self.addCleanup(self.desktop.stop, self.process)
        self.window = self.desktop.window_id()
        self.desktop.focus(self.window)
        self.app = atspi.application()
        self.assertIsNotNone(self.app, "the program never appeared on the accessibility bus")
        self.assertTrue(wait_until(lambda: atspi.focused(self.app)), "nothing has the focus")

    # What the user reads

    def value_of(self, caption):
        node = atspi.labelled(self.app, caption)
        self.assertIsNotNone(node, f"no value label is read with the caption {caption!r}")
        return node.name

    def settled_value_of(self, caption, expected, seconds=30):
        """Waits until the value reads `expected`; the program answers nobody while its attempt
        runs, so a question asked meanwhile times out and is asked again."""
        def reads_expected():
            try:
                return self.value_of(caption) == expected
            except GLib.Error:
                return False
        return wait_until(reads_expected, seconds)

    def message(self):
        """The message now shown in the frame, or None."""
        for node in atspi.nodes(self.app):
            if node.role == "label" and node.showing and node.name in MESSAGES:
                return node.name
        return None

    def focused_name(self):
        node = atspi.focused(self.app)
        return node.name if node else None

    def type_megabytes(self, text):
        self.desktop.keys("alt+a", "ctrl+a")
        self.desktop.type(text)

    def press_go_and_read(self, expected):
        self.desktop.keys("Return")
        self.assertTrue(wait_until(lambda: self.message() == expected),
                        f"shows {self.message()!r}, not {expected!r}")

    # Start-up

    def test_start_up_state(self):
        dialog = atspi.find(self.app, "dialog")
        self.assertEqual(dialog.name, "Memory status")
        for row, caption in enumerate(CAPTIONS):
            self.assertIsNotNone(atspi.find(self.app, "label", caption, showing=True))
            suffix = "%" if row == 0 else "Bytes"
            self.assertRegex(self.value_of(caption), rf"^[0-9,]* {suffix}$")
        self.assertEqual(self.value_of("Allocation granularity"),
                         grouped(os.sysconf("SC_PAGESIZE")) + " Bytes")
        self.assertEqual(self.value_of("Bytes of physical memory"),
                         grouped(meminfo()["MemTotal"]) + " Bytes")
        names = [node.name for node in atspi.nodes(self.app) if node.showing]
        self.assertFalse([name for name in names if name.startswith("Label")])
        focused = atspi.focused(self.app)
        self.assertEqual((focused.role, focused.name), ("text", INTERVAL_BOX))
        self.assertEqual(focused.accessible.get_text_iface().get_text(0, -1), "1000")
        megabytes = atspi.find(self.app, "text", "MB")
        self.assertEqual(megabytes.accessible.get_text_iface().get_text(0, -1), "1")
        self.assertIsNone(self.message())
        self.assertFalse(atspi.find(self.app, "progress bar").showing)

    # Keyboard

    def test_tab_cycles_the_boxes_and_the_button(self):
        for expected in ["MB", "Go!", INTERVAL_BOX, "MB"]:
            self.desktop.keys("Tab")
            self.assertTrue(wait_until(lambda: self.focused_name() == expected),
                            f"focus on {self.focused_name()!r}, not {expected!r}")

    def test_access_keys(self):
        self.desktop.keys("Tab", "Tab")  # on the button, the frame's last focused child
        self.desktop.keys("alt+a")
        self.assertTrue(wait_until(lambda: self.focused_name() == "MB"))
        self.desktop.keys("alt+d")
        self.assertTrue(wait_until(lambda: self.focused_name() == INTERVAL_BOX))
        self.desktop.keys("alt+g")  # "1" MB is free on any machine that runs this
        self.assertTrue(wait_until(lambda: self.message() == "That amount is already free"))

    def test_enter_presses_go_from_either_box(self):
        self.desktop.keys("Tab", "Tab", "Tab")  # the focus has been through the button
        self.type_megabytes("0")
        self.press_go_and_read("Not a valid positive number")
        self.type_megabytes("1")
        self.desktop.keys("alt+d")
        self.press_go_and_read("That amount is already free")

    # The refresh

    def test_typed_interval_sets_the_pace_of_refresh(self):
        stop = threading.Event()

        def churn():  # makes the free memory figure move between any two refreshes
            # Straight from and back to the kernel: malloc would soon keep freed blocks for
            # reuse, and the figure would stand still.
            fill = b"\x01" * (4 << 20)
            blocks = []
            while not stop.is_set():
                block = mmap.mmap(-1, len(fill))
                block.write(fill)
                blocks.append(block)
                if len(blocks) == 128:
                    for block in blocks:
                        block.close()
                    blocks.clear()
                time.sleep(0.005)
            for block in blocks:
                block.close()

        worker = threading.Thread(target=churn)
        worker.start()
        try:
            slow = self.changes_of_free_memory(seconds=3)
            self.desktop.keys("ctrl+a")
            self.desktop.type("100")
            fast = self.changes_of_free_memory(seconds=3)
        finally:
            stop.set()
            worker.join()
        self.assertLessEqual(slow, 4, "refreshed faster than every 1000 ms")
        # Twice what the old period allows at most: the new pace is in force.
        self.assertGreaterEqual(fast, 8, "did not refresh at about every 100 ms")

    def changes_of_free_memory(self, seconds):
        value = atspi.labelled(self.app, "Free physical memory bytes")
        changes, last = 0, value.accessible.get_name()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            now = value.accessible.get_name()
            changes, last = changes + (now != last), now
            time.sleep(0.01)
        return changes

    # "Go!"

    def test_refusals(self):
        self.type_megabytes("-5")
        self.press_go_and_read("Not a valid positive number")
        self.type_megabytes("1")
        self.press_go_and_read("That amount is already free")

    def test_request_the_machine_cannot_back_fails_to_commit(self):
        twice_the_machine = 2 * (meminfo()["MemTotal"] + meminfo()["SwapTotal"]) >> 20
        self.type_megabytes(str(twice_the_machine))
        self.press_go_and_read("MEM_COMMIT failed")
        self.assertFalse(atspi.find(self.app, "progress bar").showing)

    def test_attempt_goes_through(self):
        """A request above the free figure that the kernel can still back by dropping cache."""
        cache = tempfile.TemporaryDirectory(prefix="memstatus-cache-", dir="/var/tmp")
        self.addCleanup(cache.cleanup)
        fill_page_cache(os.path.join(cache.name, "cache"), leave_free=3 << 30)
        time.sleep(1.2)  # a refresh after the fill
        free = int(self.value_of("Free physical memory bytes").split()[0].replace(",", ""))
        reclaimable = meminfo()["MemAvailable"] - free - meminfo()["MemTotal"] // 50
        request = (free >> 20) + 64
        if (request << 20) > min(reclaimable + free, 6 << 30):
            self.skipTest(f"{free >> 20} MiB free and too little cache to drop, even after "
                          "filling it: no request above the free figure can be backed here")
        self.type_megabytes(str(request))
        self.desktop.keys("Return")
        pages = grouped((request << 20) // os.sysconf("SC_PAGESIZE"))
        self.assertTrue(self.settled_value_of("Pages =", pages),
                        f"{self.value_of('Pages =')!r}, not {pages!r}, for {request} MB of "
                        f"{free >> 20} MiB free; the message: {self.message()!r}; available "
                        f"now {meminfo()['MemAvailable'] >> 20} MiB")
        self.assertIsNone(self.message())
        self.assertEqual(self.value_of("Memory Allocated:"), grouped(request << 20))
        self.assertRegex(self.value_of("Bytes at address"), r"^[0-9]{1,3}(,[0-9]{3})+$")
        self.assertFalse(atspi.find(self.app, "progress bar").showing)

    # Screen readers

    def test_screen_reader_reads_every_figure_with_its_caption(self):
        for caption in CAPTIONS:
            self.value_of(caption)
        for node in atspi.nodes(self.app):
            if node.role == "label" and re.fullmatch(r"[0-9,]* (Bytes|%)", node.name):
                self.assertTrue(set(node.labelled_by) & set(CAPTIONS),
                                f"{node.name!r} is read without its caption")
        self.assertIsNotNone(atspi.find(self.app, "text", INTERVAL_BOX))
        self.assertIsNotNone(atspi.find(self.app, "text", "MB"))
        self.assertIn("Alt+G", atspi.find(self.app, "push button", "Go!").key_bindings())
        self.type_megabytes("0")
        self.press_go_and_read("Not a valid positive number")

    def test_every_figure_is_explained_as_the_manual_explains_it(self):
        manual = manual_notes()
        self.assertEqual(sorted(manual), sorted(CAPTIONS))
        for caption in CAPTIONS:
            label = atspi.find(self.app, "label", caption)
            value = atspi.labelled(self.app, caption)
            self.assertEqual(label.accessible.get_description(), manual[caption], caption)
            self.assertEqual(value.accessible.get_description(), manual[caption], caption)

    # The window

    def test_closing_ends_the_program_with_status_zero(self):
        self.desktop.close_window(self.window)
        self.assertEqual(self.process.wait(timeout=10), 0)

    def test_window_has_a_fixed_size(self):
        from Xlib import display
        factor = float(self.scale or 1)
        expected = (round(326 * factor), round(316 * factor))
        screen = display.Display(self.desktop.env["DISPLAY"])
        window = screen.create_resource_object("window", int(self.window))
        hints = window.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), expected)
        self.assertEqual((hints.max_width, hints.max_height), expected)
        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), expected)
        screen.close()


class ProgramAtOneAndAHalf(Program):
    scale = "1.5"


class ProgramAtTwo(Program):
    scale = "2"


def load_tests(loader, tests, pattern):
    suite = unittest.TestSuite()
    suite.addTests(loader.loadTestsFromTestCase(Program))
    for scaled in (ProgramAtOneAndAHalf, ProgramAtTwo):
        for name in ("test_start_up_state", "test_window_has_a_fixed_size"):
            suite.addTest(scaled(name))
    return suite


if __name__ == "__main__":
    unittest.main(verbosity=2)
