#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A watch into a FIFO or a socket, as a fleet's collector or a script reads it: a reader that
takes one report and leaves ends the watch with 141, and Ctrl+C or SIGTERM ends it within a
second whatever it waits for, a reader that has not come or one that does not read.
Usage: test_watch_readers.py PROGRAM [unittest arguments]"""
import array
import fcntl
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

PROGRAM = sys.argv.pop(1)
ENVIRONMENT = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
ENVIRONMENT["LC_ALL"] = "C.UTF-8"
# A signal is to end the watch within a second; this leaves room for a loaded machine.
PROMPT = 2.0


class Watch:
    """memstatus --status --interval SECONDS --output PATH, in the background."""

    def __init__(self, path, interval):
        self.process = subprocess.Popen(
            [PROGRAM, "--status", "--format", "openmetrics", "--interval", str(interval),
             "--output", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=ENVIRONMENT)

    def ended_within(self, seconds):
        """The exit status and standard error, or None where it still runs after `seconds`."""
        try:
            _, errors = self.process.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        return self.process.returncode, errors

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def read_one_report(fd):
    """Reads from a FIFO or a connection until a whole OpenMetrics report has come."""
    got = b""
    deadline = time.monotonic() + 10
    while not got.endswith(b"# EOF\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError(f"no whole report within 10 s: {got[-200:]!r}")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise AssertionError(f"the writer closed within a report: {got[-200:]!r}")
        got += chunk
    return got


class WatchReaders(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "memstatus.out")
        self.held = []

    def tearDown(self):
        for thing in reversed(self.held):
            thing.close()
        self.folder.cleanup()

    def watch(self, interval):
        watch = Watch(self.path, interval)
        self.held.append(watch)
        return watch

    def assert_ends(self, watch, seconds, status, why):
        ended = watch.ended_within(seconds)
        self.assertIsNotNone(ended, f"{why}: still running {seconds} s later")
        self.assertEqual(ended, (status, ""), why)

    def test_fifo_reader_that_leaves_ends_the_watch_with_141(self):
        os.mkfifo(self.path)
        watch = self.watch(1)
        reader = os.open(self.path, os.O_RDONLY)
        read_one_report(reader)
        os.close(reader)
        self.assert_ends(watch, 1 + PROMPT, 141, "the reader left after one report")

    def test_socket_listener_that_leaves_ends_the_watch_with_141(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(1)
        watch = self.watch(1)
        listener.settimeout(10)
        connection, _ = listener.accept()
        read_one_report(connection.fileno())
        connection.close()
        listener.close()  # its name stays, with nobody listening
        self.assert_ends(watch, 1 + PROMPT, 141, "the listener left after one report")

    def test_a_signal_ends_any_wait_within_a_second(self):
        for wait in ("a FIFO's first reader", "a FIFO whose reader does not read",
                     "a listener that does not accept"):
            for stop, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
                with self.subTest(wait=wait, signal=stop.name):
                    self.stop_while_waiting(wait, stop, status)

    def stop_while_waiting(self, wait, stop, status):
        if os.path.lexists(self.path):
            os.unlink(self.path)
        if wait == "a listener that does not accept":
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(self.path)
            listener.listen(0)
            self.held.append(listener)
            watch = self.watch(0.01)
            time.sleep(1)  # long enough to fill its queue
        else:
            os.mkfifo(self.path)
            watch = self.watch(0.01)
            if wait == "a FIFO whose reader does not read":
                reader = os.open(self.path, os.O_RDONLY)
                self.held.append(Closing(reader))
                fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
                deadline = time.monotonic() + 10
                while self.pipe_bytes(reader) < 4096 - 512 and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertGreaterEqual(self.pipe_bytes(reader), 4096 - 512, "the pipe never filled")
            else:
                time.sleep(0.3)
        self.assertIsNone(watch.process.poll(), "ended before the signal")
        watch.process.send_signal(stop)
        self.assert_ends(watch, PROMPT, status, f"{stop.name} while waiting for {wait}")

    @staticmethod
    def pipe_bytes(fd):
        count = array.array("i", [0])
        fcntl.ioctl(fd, termios.FIONREAD, count)
        return count[0]


class Closing:
    def __init__(self, fd):
        self.fd = fd

    def close(self):
        os.close(self.fd)


if __name__ == "__main__":
    unittest.main()
