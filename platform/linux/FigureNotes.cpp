// SPDX-License-Identifier: GPL-3.0-or-later
#include "FigureNotes.h"

#include <array>

// The row picks its note by position, so the eight strings run in the order of the rows they
// describe; the figures they name come from the kernel files and calls that each note cites.
QString figureNote(int row) {
    // Static, so the table is built at the first call and shared by every later one; the entries
    // are plain literals, turned into a QString only when asked for.
    static const std::array<const char*, 8> notes{
        "The share of physical memory that programs hold and that the kernel could not have "
        "without swapping: MemTotal less MemAvailable, over MemTotal, from /proc/meminfo.",
        "All the physical memory that the kernel manages: MemTotal in /proc/meminfo.",
        "Memory that neither a program nor the cache uses: MemFree in /proc/meminfo. The kernel "
        "can add most of the cache to it on demand, and \"Go!\" makes it do so; free(1) calls "
        "that larger figure \"available\".",
        "All the swap space, on disk and in compressed memory (zram): SwapTotal in "
        "/proc/meminfo.",
        "The swap space not in use: SwapFree in /proc/meminfo. Swap in compressed memory counts "
        "here too, though what it takes stays in memory, so \"Go!\" does not count it as room.",
        "The address space that this program may map: the user half of a 64-bit address space, "
        "or the limit on it (ulimit -v) where one is set.",
        "The part of this program's address space that is not mapped yet: the figure above less "
        "VmSize, from /proc/self/statm.",
        "The size of the blocks that \"Go!\" writes one at a time: the memory page size, from "
        "sysconf(_SC_PAGESIZE).",
    };
    // at() throws std::out_of_range for any row outside 0 to 7, a negative row included, since it
    // turns into a huge unsigned index. A new QString is decoded from UTF-8 at each call.
    return QString::fromUtf8(notes.at(row));
}
