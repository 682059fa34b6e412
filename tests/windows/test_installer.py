#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows installer end to end under Wine, as a user installs from it: silently
installed per machine with its folder on PATH, the installed program's window appears with its
fixed size and takes keys, --version answers; the console companion answers cmd and batch files
with its exit statuses and pipes its JSON on, with Windows' own figures; a newer version
installed over it leaves nothing of the older one; a build given a certificate signs its four
files, and one without stays unsigned; the silent uninstall leaves no file, shortcut, uninstall
entry or PATH entry. Needs WINEPREFIX and DISPLAY (an X server such as Xvfb) set.
Usage: test_installer.py INSTALLER.exe BUILD_DIR [--screenshot PNG] [unittest arguments]"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

INSTALLER = sys.argv.pop(1)
BUILD = sys.argv.pop(1)
SCREENSHOT = None
if sys.argv[1:2] == ["--screenshot"]:
    SCREENSHOT = sys.argv[2]
    del sys.argv[1:3]
WINE = "/usr/lib/wine/wine64"
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
FOLDER = os.path.join(DRIVE_C, "Program Files", "memstatus")
BIN = os.path.join(FOLDER, "bin")
PROGRAM = r"C:\Program Files\memstatus\bin\memstatus.exe"
PATH_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
GUI, CONSOLE = 2, 3  # the PE header's subsystems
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


def system_path():
    result = wine("reg", "query", PATH_KEY, "/v", "PATH")
    return result.stdout.lower()


def subsystem(path):
    """The subsystem in a program's PE header."""
    with open(path, "rb") as program:
        header = program.read(4096)
    pe = struct.unpack_from("<I", header, 0x3C)[0]
    assert header[pe:pe + 4] == b"PE\0\0"
    return struct.unpack_from("<H", header, pe + 24 + 68)[0]


def package(folder, *settings, environment=None):
    """Another installer from the same build, made by cpack with `settings` into `folder`."""
    result = subprocess.run(["cpack", "-G", "NSIS", "-B", folder, *settings], cwd=BUILD,
                            capture_output=True, text=True, timeout=600,
                            env=dict(os.environ, **(environment or {})))
    assert result.returncode == 0, result.stdout + result.stderr
    return [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".exe")][0]


def uninstall():
    # The uninstaller copies itself away and returns at once; the files go meanwhile.
    wine(os.path.join(FOLDER, "Uninstall.exe"), "/S")
    return wait_until(lambda: not os.path.exists(FOLDER), 60)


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
    def setUp(self):
        if os.path.exists(FOLDER):
            uninstall()

    def test_install_run_uninstall(self):
        self.assertEqual(wine(INSTALLER, "/S", "/PATH=all").returncode, 0)
        for name in ("memstatus.exe", "memstatus.com", "Qt6Core.dll", "Qt6Gui.dll",
                     "Qt6Widgets.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                     "libwinpthread-1.dll", os.path.join("platforms", "qwindows.dll"),
                     os.path.join("styles", "qwindowsvistastyle.dll")):
            self.assertTrue(os.path.isfile(os.path.join(BIN, name)), name)
        self.assertTrue(os.path.isfile(os.path.join(FOLDER, "Uninstall.exe")))
        self.assertTrue(os.path.isfile(os.path.join(SHORTCUTS, "memstatus.lnk")),
                        f"no Start-menu shortcut in {SHORTCUTS}")
        # A console finds the companion; Explorer and the shortcut start the window.
        self.assertEqual(subsystem(os.path.join(BIN, "memstatus.com")), CONSOLE)
        self.assertEqual(subsystem(os.path.join(BIN, "memstatus.exe")), GUI)
        entry = uninstall_entry()
        self.assertIsNotNone(entry, "no entry in Apps & Features")
        self.assertEqual(entry["DisplayName"], "memstatus")
        self.assertEqual(entry["DisplayVersion"], "1.0")
        self.assertEqual(entry["Publisher"], "memstatus maintainers")
        self.assertEqual(entry["HelpLink"], "https://memstatus.org/")
        self.assertEqual(entry["URLInfoAbout"], "https://memstatus.org/")
        self.assertGreater(int(entry["EstimatedSize"], 16), 1000)  # KiB, written in hex
        self.assertIn(r"c:\program files\memstatus\bin", system_path())

        version = wine(PROGRAM, "--version")
        self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, "memstatus 1.0"))
        self.assertIn("License GPLv3+", version.stdout)

        self.run_from_a_console()
        self.run_installed_program()

        self.assertTrue(uninstall(), f"left behind: {list(os.walk(FOLDER))}")
        self.assertFalse(os.path.exists(SHORTCUTS), "the Start-menu folder stayed")
        self.assertIsNone(uninstall_entry(), "the Apps & Features entry stayed")
        self.assertNotIn("memstatus", system_path())

    def run_from_a_console(self):
        """"memstatus" typed in cmd and in a batch file, found on PATH: the companion."""
        folder = tempfile.mkdtemp(dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "script.bat"), "w", newline="\r\n") as script:
            script.write("@echo off\n"
                         "memstatus --go 0\n"
                         "echo go 0: %ERRORLEVEL%\n"
                         "memstatus --go 1 --json > go.json\n"
                         "echo go 1: %ERRORLEVEL%\n"
                         "memstatus --status --json | more\n"
                         "memstatus --status\n")
        result = wine("cmd", "/c", "script.bat", cwd=folder)
        lines = result.stdout.splitlines()
        self.assertIn("go 0: 2", lines, result.stdout + result.stderr)
        self.assertIn("go 1: 0", lines, result.stdout)
        with open(os.path.join(folder, "go.json")) as answer:
            self.assertIn(json.load(answer)["outcome"], ("done", "already free"))
        # The JSON went through a pipe into another program, and came out whole.
        figures = json.loads(next(line for line in lines if line.startswith("{")))
        self.assertGreater(figures["goBudget"], 0)
        self.assertGreater(figures["commitCharge"], 0)
        self.assertIsInstance(figures["systemCache"], int)
        self.assertEqual(figures["budgetBound"]["kind"], "commitLimit")
        self.assertIsNone(figures["diskSwapTotal"])
        # Windows' own figures, and none of Linux's lines, in the text report after the JSON.
        text = result.stdout.split("\n{", 1)[1].split("\n", 1)[1]
        for line in ("Commit charge", "Commit limit  ", "System cache",
                     "Bounded by                    the commit limit"):
            self.assertIn(line, text)
        for linux_only in ("zram", "zswap", "pressure", "control group", "Swap on disk"):
            self.assertNotIn(linux_only, text)
        # cmd's own /c passes the status on too.
        self.assertEqual(wine("cmd", "/c", "memstatus", "--go", "0", cwd=folder).returncode, 2)

    def test_newer_version_leaves_nothing_of_the_older(self):
        self.assertEqual(wine(INSTALLER, "/S").returncode, 0)
        dropped = os.path.join(BIN, "styles", "qwindowsvistastyle.dll")
        self.assertTrue(os.path.isfile(dropped))
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        # 1.1, which no longer ships the style plugin.
        drop = os.path.join(folder, "drop.cmake")
        with open(drop, "w") as script:
            script.write('file(GLOB_RECURSE found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*'
                         'qwindowsvistastyle.dll")\nfile(REMOVE ${found})\n')
        newer = package(folder, "-D", "CPACK_PACKAGE_VERSION=1.1",
                        "-D", "CPACK_PACKAGE_FILE_NAME=memstatus-1.1-win64",
                        "-D", f"CPACK_PRE_BUILD_SCRIPTS={drop}")
        self.assertEqual(wine(newer, "/S").returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(BIN, "memstatus.exe")))
        self.assertFalse(os.path.exists(dropped), "the older version's file stayed")
        entries = wine("reg", "query", UNINSTALL_KEY.rsplit("\\", 1)[0]).stdout
        self.assertEqual(entries.lower().count("\\memstatus"), 1, entries)
        self.assertEqual(uninstall_entry()["DisplayVersion"], "1.1")
        self.assertTrue(uninstall(), f"left behind: {list(os.walk(FOLDER))}")
        self.assertFalse(os.path.exists(SHORTCUTS))
        self.assertIsNone(uninstall_entry())
        self.assertNotIn("memstatus", system_path())

    def test_signing_where_a_certificate_is_given(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        key, certificate = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        pkcs12 = os.path.join(folder, "signing.p12")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=memstatus test signer", "-keyout", key, "-out",
                        certificate], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate,
                        "-out", pkcs12, "-passout", "pass:throwaway"], check=True,
                       capture_output=True)

        def signed(path):
            result = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate,
                                     "-in", path], capture_output=True, text=True)
            return result.returncode == 0 and "Signature verification: ok" in result.stdout

        self.assertFalse(signed(INSTALLER), "the build without a certificate is signed")
        installer = package(os.path.join(folder, "signed"), environment={
            "MEMSTATUS_SIGN_PKCS12": pkcs12, "MEMSTATUS_SIGN_PASSWORD": "throwaway"})
        self.assertTrue(signed(installer), "the installer")
        self.assertEqual(wine(installer, "/S").returncode, 0)
        for name in (os.path.join("bin", "memstatus.exe"), os.path.join("bin", "memstatus.com"),
                     "Uninstall.exe"):
            self.assertTrue(signed(os.path.join(FOLDER, name)), name)
        self.assertTrue(uninstall())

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
