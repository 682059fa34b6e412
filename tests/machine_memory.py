# SPDX-License-Identifier: GPL-3.0-or-later
"""This machine's memory as the scripted tests read it, and the page cache they fill."""
import os
import subprocess

GiB = 1 << 30


def meminfo():
    """/proc/meminfo's figures in bytes, by name."""
    with open("/proc/meminfo") as text:
        return {line.split(":")[0]: int(line.split()[1]) * 1024 for line in text}


def free_column():
    """The "free" column of free(1)'s memory row, in bytes."""
    output = subprocess.run(["free", "-b"], check=True, text=True, capture_output=True).stdout
    return int(next(line for line in output.splitlines() if line.startswith("Mem:")).split()[3])


def per_cpu_free():
    """Free pages the kernel keeps on its per-CPU lists, which neither MemFree nor free(1)
    counts: after a large release they hold up to 1.8 GiB here, and give it back slowly."""
    with open("/proc/zoneinfo") as zones:
        pages = sum(int(line.split()[1]) for line in zones if line.split()[:1] == ["count:"])
    return pages * os.sysconf("SC_PAGE_SIZE")


def read_into_cache(path):
    """Reads `path` a slice per CPU at once: this machine's host backs memory it took back a
    page fault at a time on the CPU that touches it, so each CPU that reads adds its own pace
    (8 GiB cold: 21 s in one reader, 11 s in two)."""
    readers = os.cpu_count() or 1
    mebibytes = -(-os.path.getsize(path) // (1 << 20))
    slice_mib = max(1, -(-mebibytes // readers))
    processes = [subprocess.Popen(["dd", f"if={path}", "of=/dev/null", "bs=1M",
                                   f"skip={start}", f"count={slice_mib}", "status=none"])
                 for start in range(0, mebibytes, slice_mib)]
    for process in processes:
        if process.wait() != 0:
            raise subprocess.CalledProcessError(process.returncode, process.args)


def fill_page_cache(path, leave_free):
    """Makes `path` a sparse file and reads it until about `leave_free` bytes are free: clean
    page cache that takes no room on disk. This machine's host may take cold cache back, so it
    reads again until the free figure shows it."""
    with open(path, "wb") as file:
        file.truncate(max(meminfo()["MemFree"] - leave_free, 0))
    for _ in range(3):
        read_into_cache(path)
        if meminfo()["MemFree"] <= leave_free + GiB:
            break


class PageCache:
    """Clean page cache kept between tests in sparse files under `folder`. Filling it again
    reads back only what the kernel dropped: a new fill writes all of memory anew, which this
    machine's host makes slow, since it takes freed memory back at once."""

    def __init__(self, folder):
        self.folder = folder
        self.files = []

    def fill(self, leave_free):
        """Until about `leave_free` bytes are free."""
        for path in self.files:
            read_into_cache(path)
        if meminfo()["MemFree"] > leave_free + GiB:
            self.files.append(os.path.join(self.folder, f"cache{len(self.files)}"))
            fill_page_cache(self.files[-1], leave_free)
