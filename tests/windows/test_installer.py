#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows installer end to end under Wine, as a user installs from it: silently
installed per machine, the installed program's window appears with its fixed size and takes
keys, --version answers, and the silent uninstall leaves no file, shortcut or uninstall entry.
Needs WINEPREFIX and DISPLAY (an X server such as Xvfb) set.
Usage: test_installer.py INSTALLER.exe [--screenshot PNG] [unittest arguments]"""
import os
import subprocess
import sys
import time
import unittest

INSTALLER = sys.argv.pop(1)
SCREENSHOT = None
if sys.argv[1:2] == ["--screenshot"]:
    SCREENSHOT = sys.argv[2]
    del sys.argv[1:3]
WINE = "/usr/lib/wine/wine64"
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
FOLDER = os.path.join(DRIVE_C, "Program Files", "memstatus")
PROGRAM = r"C:\Program Files\memstatus\memstatus.exe"
SHORTCUTS = os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu",
                         "Programs", "memstatus")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\memstatus"
CLIENT_SIZE = (326, 316)  # 4890 by 4740 twips at 96 dots per inch


def wine(*arguments, **options):
    return subprocess.run([WINE, *arguments], capture_output=True, text=True, timeout=300,
                          **options)


def uninstall_entry():
    """The values of the Apps & Features entry, or None where there is none."""
    result = wine("reg", "query", UNINSTALL_KEY)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2].strip()
    return values


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    return condition()


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], capture_output=True, text=True).stdout


class Installer(unittest.TestCase):
    def test_install_run_uninstall(self):
        self.assertEqual(wine(INSTALLER, "/S").returncode, 0)
        for name in ("memstatus.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
                     "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
                     os.path.join("platforms", "qwindows.dll"),
                     os.path.join("styles", "qwindowsvistastyle.dll"), "Uninstall.exe"):
            self.assertTrue(os.path.isfile(os.path.join(FOLDER, name)), name)
        self.assertTrue(os.path.isfile(os.path.join(SHORTCUTS, "memstatus.lnk")),
                        f"no Start-menu shortcut in {SHORTCUTS}")
        entry = uninstall_entry()
        self.assertIsNotNone(entry, "no entry in Apps & Features")
        self.assertEqual(entry["DisplayName"], "memstatus")
        self.assertEqual(entry["DisplayVersion"], "1.0")
        self.assertEqual(entry["Publisher"], "memstatus maintainers")
        self.assertGreater(int(entry["EstimatedSize"], 16), 1000)  # KiB, written in hex

        version = wine(PROGRAM, "--version")
        self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, "memstatus 1.0"))
        self.assertIn("License GPLv3+", version.stdout)

        self.run_installed_program()

        # The uninstaller copies itself away and returns at once; the files go meanwhile.
        wine(os.path.join(FOLDER, "Uninstall.exe"), "/S")
        self.assertTrue(wait_until(lambda: not os.path.exists(FOLDER), 60),
                        f"left behind: {list(os.walk(FOLDER))}")
        self.assertFalse(os.path.exists(SHORTCUTS), "the Start-menu folder stayed")
        self.assertIsNone(uninstall_entry(), "the Apps & Features entry stayed")

    def run_installed_program(self):
        process = subprocess.Popen([WINE, PROGRAM], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            window = wait_until(lambda: xdotool("search", "--name", "^Memory status$").split(),
                                60)
            self.assertTrue(window, "the window never appeared")
            window = window[-1]
            time.sleep(2)  # the first figures, and the window drawn
            hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"],
                                   capture_output=True, text=True).stdout
            size = "{} by {}".format(*CLIENT_SIZE)
            self.assertIn(f"minimum size: {size}", hints)
            self.assertIn(f"maximum size: {size}", hints)
            xdotool("windowactivate", "--sync", window)
            xdotool("key", "--window", window, "alt+a")
            xdotool("type", "--window", window, "0")
            xdotool("key", "--window", window, "Return")
            time.sleep(1)
            if SCREENSHOT:
                subprocess.run(["import", "-window", window, SCREENSHOT], check=True)
            xdotool("key", "--window", window, "alt+F4")
            self.assertEqual(process.wait(timeout=30), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


if __name__ == "__main__":
    unittest.main()
