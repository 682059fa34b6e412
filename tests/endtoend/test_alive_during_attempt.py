#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window stays alive during a long attempt, in a real X display: it answers the window
manager's ping and a screen reader's questions, while a key pressed meanwhile waits for the
attempt to end, and so does a close request: the program ends once the region is given back.
A session that ends (SIGTERM) stops the attempt, gives the region back and closes the window.
Usage: test_alive_during_attempt.py SLOW_ATTEMPT_PROGRAM [unittest arguments]"""
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest

import atspi
from desktop import Desktop
from wmping import Pinger

PROGRAM = sys.argv.pop(1)
MEGABYTES = "500"  # 8,000 blocks of a millisecond each: eight seconds of writing
PING_EVERY = 0.5
ANSWER_WITHIN = 0.5


class Lines:
    """What the program prints, each line with the time it came."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put((time.monotonic(), line.strip()))
        self.lines.put((time.monotonic(), "end of output"))

    def next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None, "nothing"

    def seen(self):
        try:
            return self.lines.get_nowait()
        except queue.Empty:
            return None


class AliveDuringAttempt(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.end)
        self.process = self.desktop.start(PROGRAM, MEGABYTES, stdout=subprocess.PIPE)
        self.output = Lines(self.process.stdout)
        self.window = self.desktop.window_id()
        self.desktop.focus(self.window)
        self.pinger = Pinger(self.window)
        self.addCleanup(self.pinger.close)

    def test_answers_pings_and_readers_while_input_waits(self):
        # Only here: the accessibility library keeps to the first session bus it met.
        app = atspi.application("slow_attempt")
        self.assertIsNotNone(app, "the program never appeared on the accessibility bus")
        # Found before: walking the whole tree takes a round trip per object, and during an
        # attempt the window answers one round trip a frame.
        bar = atspi.find(app, "progress bar")
        self.desktop.keys("Return")
        _, line = self.output.next(timeout=10)
        self.assertEqual(line, "reserved")

        answers, bar_values, ended = [], [], None
        while ended is None:
            answers.append(self.pinger.ping(timeout=5))
            if len(answers) == 2:
                self.desktop.keys("Return")  # a second attempt, asked for during the first
            if len(answers) in (3, 6):
                start = time.monotonic()
                bar_values.append((bar.value(), time.monotonic() - start))
            line = self.output.seen()
            if line is not None:
                self.assertEqual(line[1], "released", "a second attempt began within the first")
                ended = line[0]
            else:
                time.sleep(PING_EVERY)

        print(f"{len(answers)} pings during the attempt, answers in seconds: {answers}")
        self.assertTrue(all(a is not None and a < ANSWER_WITHIN for a in answers),
                        f"answers in seconds: {answers}")
        self.assertGreaterEqual(len(answers), 10)
        self.assertEqual(len(bar_values), 2)
        self.assertTrue(all(took < ANSWER_WITHIN for _, took in bar_values), bar_values)
        self.assertLess(bar_values[0][0], bar_values[1][0], "the bar's value stood still")

        # The key pressed during the first attempt starts the second only now.
        _, line = self.output.next(timeout=5)
        self.assertEqual(line, "reserved")

        # A close request during an attempt waits in the window system's queue, like a key
        # press: the attempt gives its region back, then the program ends.
        time.sleep(1)
        self.desktop.close_window(self.window)
        self.assertIsNotNone(self.pinger.ping(timeout=ANSWER_WITHIN), "no answer after the close")
        self.assertIsNone(self.process.poll(), "ended before the region was given back")
        self.assertEqual(self.output.next(timeout=15)[1], "released")
        self.assertEqual(self.output.next(timeout=5)[1], "end of output")
        self.assertEqual(self.process.wait(timeout=5), 0)

    def test_session_end_gives_the_region_back_then_closes(self):
        self.desktop.keys("Return")
        _, line = self.output.next(timeout=10)
        self.assertEqual(line, "reserved")
        time.sleep(1)
        self.desktop.keys("Return")  # a second attempt, asked for during the first
        time.sleep(0.5)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.output.next(timeout=5)[1], "released",
                         "the region was not given back")
        # The attempt stopped at its next look around, not at the end of its 8 s of writes.
        self.assertEqual(self.output.next(timeout=5)[1], "end of output",
                         "a second attempt began after the session ended")
        self.assertEqual(self.process.wait(timeout=5), 0)


if __name__ == "__main__":
    unittest.main()
