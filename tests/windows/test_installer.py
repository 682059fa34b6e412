#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows installer end to end under Wine, as a user installs from it: silently
installed per machine with its launcher's folder on PATH, and a PATH of any length kept whole
through install, upgrade and uninstall; the installed program's window appears with its
fixed size and takes keys, --version answers; the console companion answers cmd and batch files
with its exit statuses and pipes its JSON on, with Windows' own figures; a newer version
installed over it leaves nothing of the older one; a build given a certificate signs its four
files, one without stays unsigned and needs no shell, and a stopped signing leaves no password
behind; the silent uninstall leaves no file, shortcut, uninstall entry or PATH entry. Needs WINEPREFIX and DISPLAY (an X server such as Xvfb) set.
Usage: test_installer.py INSTALLER.exe BUILD_DIR [--screenshot PNG] [unittest arguments]"""
import json
import os
import select
import shutil
import signal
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
SIGN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                           "sign-windows.sh")
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
FOLDER = os.path.join(DRIVE_C, "Program Files", "memstatus")
BIN = os.path.join(FOLDER, "bin")
PROGRAM = r"C:\Program Files\memstatus\bin\memstatus.exe"
PATH_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
USER_PATH_KEY = r"HKCU\Environment"
LAUNCHER_FOLDER = r"C:\Program Files\memstatus\cmd"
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


def path_value(key):
    """A PATH value as the registry holds it, (type, text), or None where there is none."""
    result = wine("reg", "query", key, "/v", "PATH")
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0].lower() == "path" and parts[1].startswith("REG_"):
            return parts[1], parts[2] if len(parts) == 3 else ""
    return None


def set_path_value(key, value):
    """Sets a PATH value, (type, text), or removes it for None: through a .reg file, since a
    command line holds no more than 32,767 characters."""
    root, rest = key.split("\\", 1)
    root = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER"}[root]
    if value is None:
        data = "-"
    elif value[0] == "REG_SZ":
        data = '"' + value[1].replace("\\", "\\\\").replace('"', '\\"') + '"'
    else:
        data = "hex(2):" + ",".join(f"{b:02x}" for b in (value[1] + "\0").encode("utf-16-le"))
    with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=DRIVE_C, delete=False,
                                     encoding="utf-16") as script:
        script.write(f'Windows Registry Editor Version 5.00\r\n\r\n[{root}\\{rest}]\r\n'
                     f'"PATH"={data}\r\n')
    try:
        assert wine("reg", "import", "C:\\" + os.path.basename(script.name)).returncode == 0
    finally:
        os.remove(script.name)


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
        self.assertEqual(entry["HelpLink"], "https://example.org/memstatus/")
        self.assertEqual(entry["URLInfoAbout"], "https://example.org/memstatus/")
        self.assertGreater(int(entry["EstimatedSize"], 16), 1000)  # KiB, written in hex
        # Only the launcher's folder: bin holds Qt's libraries, which PATH would offer others.
        self.assertIn(LAUNCHER_FOLDER.lower(), system_path())
        self.assertNotIn(r"c:\program files\memstatus\bin", system_path())
        self.assertEqual(os.listdir(os.path.join(FOLDER, "cmd")), ["memstatus.exe"])
        self.assertEqual(subsystem(os.path.join(FOLDER, "cmd", "memstatus.exe")), CONSOLE)

        version = wine(PROGRAM, "--version")
        self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, "memstatus 1.0"))
        self.assertIn("License GPLv3+", version.stdout)

        self.run_from_a_console()
        self.launcher_ended_alone_takes_the_companion()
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

    def launcher_ended_alone_takes_the_companion(self):
        """A script's timeout or Task Manager ends the launcher alone (TerminateProcess): the
        companion ends with it, and whoever reads the pipe sees it close."""
        watch = subprocess.Popen([WINE, os.path.join(LAUNCHER_FOLDER, "memstatus.exe"),
                                  "--status", "--interval", "1", "--json"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(watch.kill)
        output = watch.stdout.fileno()
        first = b""
        deadline = time.monotonic() + 60
        while not first.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([output], [], [], 1)[0]:
                first += os.read(output, 65536)
        self.assertTrue(first.startswith(b"{"), first)
        self.assertEqual(wine("taskkill", "/F", "/IM", "memstatus.exe").returncode, 0)
        ended = time.monotonic()
        closed = False
        while not closed and time.monotonic() - ended < 2:
            if select.select([output], [], [], 0.1)[0]:
                closed = os.read(output, 65536) == b""
        self.assertTrue(closed, "the companion still holds the pipe 2 s after its launcher ended")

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
                     os.path.join("bin", "memstatus-path.exe"),
                     os.path.join("cmd", "memstatus.exe"), "Uninstall.exe"):
            self.assertTrue(signed(os.path.join(FOLDER, name)), name)
        self.assertTrue(uninstall())

    def test_path_of_any_length_kept_whole(self):
        expandable = [r"%SystemRoot%\system32", r"%SystemRoot%", r"%SystemRoot%\System32\Wbem"]
        long_path = ";".join(expandable + [rf"C:\Tools\tool{i:03}\bin" for i in range(100)])
        self.assertGreater(len(long_path), 2000)
        for key, scope in ((PATH_KEY, "all"), (USER_PATH_KEY, "user")):
            found = path_value(key)
            self.addCleanup(set_path_value, key, found)
            for case, before in (("long", long_path), ("short", r"%SystemRoot%\system32"),
                                 ("ending with a separator", r"%SystemRoot%\system32;C:\Tools;")):
                with self.subTest(scope=scope, case=case):
                    set_path_value(key, ("REG_EXPAND_SZ", before))
                    ours = before + ("" if before.endswith(";") else ";") + LAUNCHER_FOLDER + \
                        (";" if before.endswith(";") else "")
                    self.assertEqual(wine(INSTALLER, "/S", f"/PATH={scope}").returncode, 0)
                    self.assertEqual(path_value(key), ("REG_EXPAND_SZ", ours), "install")
                    # A silent upgrade that names no choice keeps the first one.
                    self.assertEqual(wine(INSTALLER, "/S").returncode, 0)
                    self.assertEqual(path_value(key), ("REG_EXPAND_SZ", ours), "upgrade")
                    self.assertTrue(uninstall())
                    self.assertEqual(path_value(key), ("REG_EXPAND_SZ", before), "uninstall")

    def test_path_too_long_for_windows_is_left_as_it_was(self):
        found = path_value(PATH_KEY)
        self.addCleanup(set_path_value, PATH_KEY, found)
        log = os.path.join(DRIVE_C, "users", os.environ.get("USER", "root"), "Temp",
                           "memstatus-install.log")
        if os.path.exists(log):
            os.remove(log)
        # A PATH that Windows reads whole, which ours would take past its 32,767 characters.
        full = r"%SystemRoot%\system32;" + ";".join(rf"C:\T\{i:05}" for i in range(2975))
        self.assertLess(len(full), 32767)
        self.assertGreater(len(full) + len(";" + LAUNCHER_FOLDER), 32767)
        set_path_value(PATH_KEY, ("REG_EXPAND_SZ", full))
        # Silent: the message waits on no one, and lands in the log.
        self.assertEqual(wine(INSTALLER, "/S", "/PATH=all").returncode, 0)
        self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", full))
        with open(log, encoding="utf-8", errors="replace") as said:
            self.assertIn("PATH was left as it was", said.read())
        self.assertTrue(uninstall())
        self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", full))

    def test_path_too_long_once_windows_joins_it_is_left_as_it_was(self):
        """Programs get the machine's PATH and the user's, expanded and joined: that is what
        must fit in 32,767 characters, not one value as it is stored."""
        for key in (PATH_KEY, USER_PATH_KEY):
            self.addCleanup(set_path_value, key, path_value(key))
        # Each entry grows by nine characters once %CommonProgramFiles% is put in.
        expanding = r"%SystemRoot%\system32;" + ";".join(
            rf"%CommonProgramFiles%\T{i:04}" for i in range(1000))
        self.assertLess(len(expanding) + len(";" + LAUNCHER_FOLDER), 32767)
        # Read whole alone, and with the machine's C:\windows\system32 too, but not with ours.
        long_user = ";".join(rf"C:\U\{i:05}" for i in range(2976))
        self.assertLess(len(r"C:\windows\system32;") + len(long_user), 32767)
        for case, machine, user in (("expanded", expanding, None),
                                    ("with the user's", r"%SystemRoot%\system32", long_user)):
            with self.subTest(case=case):
                set_path_value(PATH_KEY, ("REG_EXPAND_SZ", machine))
                set_path_value(USER_PATH_KEY, None if user is None else ("REG_SZ", user))
                self.assertEqual(wine(INSTALLER, "/S", "/PATH=all").returncode, 0)
                self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", machine))
                self.assertTrue(uninstall())
                self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", machine))

    def test_an_entry_that_was_there_before_stays(self):
        """A user who had put cmd on PATH themselves keeps it: the uninstaller takes out only
        what its installer added."""
        self.addCleanup(set_path_value, PATH_KEY, path_value(PATH_KEY))
        before = r"%SystemRoot%\system32;" + LAUNCHER_FOLDER
        set_path_value(PATH_KEY, ("REG_EXPAND_SZ", before))
        self.assertEqual(wine(INSTALLER, "/S", "/PATH=all").returncode, 0)
        self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", before), "install")
        self.assertTrue(uninstall())
        self.assertEqual(path_value(PATH_KEY), ("REG_EXPAND_SZ", before), "uninstall")

    def test_packaging_without_a_shell(self):
        """Unsigned, as on Windows without MSYS2: no sh is needed; signing asked for says why
        it cannot."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        tools = os.path.join(folder, "tools")
        os.mkdir(tools)
        for tool in ("makensis", "cpack"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        bare = {"HOME": os.environ["HOME"], "PATH": tools}

        def package_bare(name, **settings):
            return subprocess.run([os.path.join(tools, "cpack"), "-G", "NSIS", "-B",
                                   os.path.join(folder, name)], cwd=BUILD, capture_output=True,
                                  text=True, timeout=600, env=dict(bare, **settings))

        unsigned = package_bare("unsigned")
        self.assertEqual(unsigned.returncode, 0, unsigned.stdout + unsigned.stderr)
        signed = package_bare("signed", MEMSTATUS_SIGN_PKCS12=os.path.join(folder, "x.p12"))
        said = " ".join((signed.stdout + signed.stderr).split())
        self.assertNotEqual(signed.returncode, 0)
        self.assertIn("needs sh and osslsigncode, and no sh is on PATH", said)

    def test_stopped_signing_leaves_no_password(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        tools, temporary = os.path.join(folder, "tools"), os.path.join(folder, "tmp")
        os.mkdir(tools)
        os.mkdir(temporary)
        # A signer that takes its time, as one reaching a timestamp server does.
        with open(os.path.join(tools, "osslsigncode"), "w") as signer:
            signer.write("#!/bin/sh\nsleep 30\n")
        os.chmod(os.path.join(tools, "osslsigncode"), 0o755)
        environment = dict(os.environ, PATH=tools + ":" + os.environ["PATH"], TMPDIR=temporary,
                           MEMSTATUS_SIGN_PASSWORD="secret")
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=stop.name):
                # As a terminal stops a packaging run: every process of its group.
                process = subprocess.Popen(["sh", SIGN_SCRIPT, os.path.join(folder, "a.exe"),
                                            os.path.join(folder, "a.p12")], env=environment,
                                           start_new_session=True)
                self.assertTrue(wait_until(lambda: os.listdir(temporary), 10))
                os.killpg(process.pid, stop)
                self.assertNotEqual(process.wait(timeout=10), 0)
                self.assertEqual(os.listdir(temporary), [])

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
