// SPDX-License-Identifier: GPL-3.0-or-later
#include "FigureNotes.h"

#include <array>

// The rows follow the order of statisticsCaptions: 0 is the load, 7 the granularity.
QString figureNote(int row) {
    // Built once, at the first call; each entry names the Windows field that its row shows.
    static const std::array<const char*, 8> notes{
        "The share of physical memory in use, as Windows reckons it: dwMemoryLoad of "
        "GlobalMemoryStatusEx.",
        "All the physical memory that Windows manages: ullTotalPhys of GlobalMemoryStatusEx.",
        "Physical memory that Windows has free or on standby for reuse: ullAvailPhys of "
        "GlobalMemoryStatusEx. \"Go!\" makes Windows add to it.",
        "The commit limit, physical memory and paging files together: ullTotalPageFile of "
        "GlobalMemoryStatusEx.",
        "What is left of the commit limit: ullAvailPageFile of GlobalMemoryStatusEx.",
        "The user address space of this program: ullTotalVirtual of GlobalMemoryStatusEx.",
        "The part of it that is neither reserved nor committed: ullAvailVirtual of "
        "GlobalMemoryStatusEx.",
        "The granularity at which Windows reserves address space, and the size of the blocks "
        "that \"Go!\" writes one at a time: dwAllocationGranularity of GetSystemInfo.",
    };
    // at() throws std::out_of_range for a row outside 0 to 7 instead of reading past the table.
    return QString::fromUtf8(notes.at(row));
}
