# SPDX-License-Identifier: GPL-3.0-or-later
"""A private desktop for one test: its own X server, D-Bus session and accessibility bus, the
program started in it with Qt's accessibility on, read back through AT-SPI and driven with
XTEST key presses. Everything it starts it ends again, by process id."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

DISPLAY_SIZE = "800x600x24"


def _start(command, env, **options):
    # A session of its own, so that ending it ends whatever it started in turn.
    return subprocess.Popen(command, env=env, start_new_session=True, **options)


def _end(process):
    # The whole group: the process may be gone while what it started lives on.
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=5)
            break
        except subprocess.TimeoutExpired:
            continue
    process.wait()


class Desktop:
    """One per test process: the AT-SPI client library keeps its first buses for good."""

    def __init__(self, wayland=False):
        self._processes = []
        self._runtime_dir = None
        self.env = self._start_wayland() if wayland else self._start_x11()
        self.env.pop("QT_SCALE_FACTOR", None)
        bus = _start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], self.env,
                     stdout=subprocess.PIPE, text=True)
        self._processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        bus.stdout.close()
        self._processes.append(_start(["/usr/libexec/at-spi-bus-launcher",
                                       "--launch-immediately"], self.env))
        # The AT-SPI client library of this process must talk to this desktop's buses.
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=self.env["DBUS_SESSION_BUS_ADDRESS"])
        if not wayland:
            os.environ.update(DISPLAY=self.env["DISPLAY"])

    def _start_x11(self):
        read_end, write_end = os.pipe()
        xvfb = _start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", DISPLAY_SIZE,
                       "-nolisten", "tcp", "-noreset"], os.environ.copy(), pass_fds=[write_end])
        self._processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        return dict(os.environ, DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb")

    def _start_wayland(self):
        """A headless Weston, and nothing of X: Qt's Wayland plugin or nothing."""
        self._runtime_dir = tempfile.mkdtemp(prefix="memstatus-wayland-")
        env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "XAUTHORITY")}
        env.update(XDG_RUNTIME_DIR=self._runtime_dir, WAYLAND_DISPLAY="wayland-memstatus",
                   QT_QPA_PLATFORM="wayland")
        self._processes.append(_start(["weston", "--backend=headless-backend.so",
                                       "--socket=wayland-memstatus", "--idle-time=0"], env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_until(lambda: os.path.exists(f"{self._runtime_dir}/wayland-memstatus")):
            raise RuntimeError("Weston did not start")
        return env

    def start(self, program, *arguments, stdout=None, **extra_env):
        env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **extra_env)
        process = _start([program, *arguments], env, stdout=stdout, stderr=subprocess.DEVNULL,
                         text=True)
        self._processes.append(process)
        return process

    def stop(self, process):
        _end(process)
        self._processes.remove(process)

    def xdotool(self, *words):
        return subprocess.run(["xdotool", *words], env=self.env, check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()

    def window_id(self, title="Memory status"):
        return self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$") \
            .splitlines()[0]

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def keys(self, *names):
        self.xdotool("key", "--delay", "30", *names)

    def type(self, text):
        self.xdotool("type", "--delay", "30", "--", text)

    def close_window(self, window):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "program", "close_window.py"),
                        window], env=self.env, check=True)

    def end(self):
        for process in reversed(self._processes):
            _end(process)
        self._processes.clear()
        if self._runtime_dir:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)


def wait_until(condition, seconds=10, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(step)
