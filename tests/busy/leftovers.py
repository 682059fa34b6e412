#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the real-machine scenarios set up on the machine (swap areas, zram devices, control
groups, files, helper processes, kernel settings), written down before it is made and crossed out once it is
undone, so that what a killed or timed-out scenario left behind can still be undone.
Usage: leftovers.py --check (fails where something is left) | --undo (undoes all of it)"""
import contextlib
import os
import signal
import subprocess
import sys

RECORD = "/var/tmp/memstatus-scenarios.record"
ZRAM_CONTROL = "/sys/class/zram-control"


def _lines():
    with contextlib.suppress(FileNotFoundError), open(RECORD) as record:
        return [line.rstrip("\n") for line in record if line.strip()]
    return []


def _write(lines):
    if lines:
        with open(RECORD + ".new", "w") as record:
            record.writelines(line + "\n" for line in lines)
        os.replace(RECORD + ".new", RECORD)
    else:
        with contextlib.suppress(FileNotFoundError):
            os.remove(RECORD)


def note(kind, what):
    """Writes down one thing about to be set up: kind is swap, zram, group, file, folder,
    process or sysctl (its path and the value to put back)."""
    _write(_lines() + [f"{kind} {what}"])


def done(kind, what):
    """Crosses it out again, once undone."""
    lines = _lines()
    with contextlib.suppress(ValueError):
        lines.remove(f"{kind} {what}")
    _write(lines)


def undo(kind, what):
    """Undoes one thing, whether or not it is still there."""
    if kind == "process":
        pid, start = what.split()
        with contextlib.suppress(FileNotFoundError, ProcessLookupError):
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[19] == start:  # the same process
                    os.kill(int(pid), signal.SIGKILL)
    elif kind == "swap":
        subprocess.run(["swapoff", what], capture_output=True)
    elif kind == "zram":
        subprocess.run(["swapoff", f"/dev/zram{what}"], capture_output=True)
        with contextlib.suppress(OSError):
            with open(f"/sys/block/zram{what}/reset", "w") as reset:
                reset.write("1")
            with open(f"{ZRAM_CONTROL}/hot_remove", "w") as remove:
                remove.write(what)
    elif kind == "group":
        with contextlib.suppress(FileNotFoundError):
            with open(os.path.join(what, "cgroup.procs")) as procs:
                for pid in procs.read().split():
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(int(pid), signal.SIGKILL)
        with contextlib.suppress(FileNotFoundError):
            for _ in range(50):
                try:
                    os.rmdir(what)
                    break
                except OSError:
                    subprocess.run(["sleep", "0.1"])
    elif kind == "file":
        with contextlib.suppress(FileNotFoundError):
            os.remove(what)
    elif kind == "sysctl":
        path, value = what.split(" ", 1)
        with open(path, "w") as setting:
            setting.write(value)
    elif kind == "folder":
        with contextlib.suppress(FileNotFoundError, OSError):
            os.rmdir(what)


def undo_all():
    """Undoes what is written down, newest first; returns what could not be undone."""
    left = []
    for line in reversed(_lines()):
        kind, what = line.split(" ", 1)
        try:
            undo(kind, what)
        except OSError as error:
            left.append(f"{line} ({error})")
    _write([])
    return left


def process_start(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[19]


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        left = _lines()
        if left:
            print("The machine still holds what an earlier run of the scenarios set up:")
            print("\n".join("  " + line for line in left))
            print(f"Undo it with: {sys.argv[0]} --undo")
            sys.exit(1)
    elif sys.argv[1:] == ["--undo"]:
        for line in _lines():
            print(f"undoing: {line}")
        left = undo_all()
        if left:
            print("could not undo:\n" + "\n".join("  " + line for line in left))
            sys.exit(1)
    else:
        print(__doc__)
        sys.exit(2)
