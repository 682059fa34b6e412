// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatisticsRows.h"

#include "TextServices.h"

// Built once, at the first call, and shared; the index is the row, in the order statisticsFigures
// gives.
const std::array<QString, 8>& statisticsCaptions() {
    static const std::array<QString, 8> captions{
        QStringLiteral("Percent memory load"),
        QStringLiteral("Bytes of physical memory"),
        QStringLiteral("Free physical memory bytes"),
        QStringLiteral("Bytes of paging file"),
        QStringLiteral("Free bytes of paging file"),
        QStringLiteral("User bytes of address space"),
        QStringLiteral("User free bytes"),
        QStringLiteral("Allocation granularity"),
    };
    return captions;
}

// The granularity is widened to 64 bits so that all eight rows share one type for display.
std::array<std::uint64_t, 8> statisticsFigures(const MemoryStatus& status,
                                               std::int32_t granularity) {
    return {status.dwMemoryLoad,    status.dwTotalPhys,
            status.dwAvailPhys,     status.dwTotalPageFile,
            status.dwAvailPageFile, status.dwTotalVirtual,
            status.dwAvailVirtual,  static_cast<std::uint64_t>(granularity)};
}

// Only row 0 gets " %"; every other row, the granularity of row 7 included, gets " Bytes".
const QString& statisticsUnit(int row) {
    static const QString percent = QStringLiteral(" %");
    static const QString bytes = QStringLiteral(" Bytes");
    return row == 0 ? percent : bytes;
}

// The grouped digits of the value come first and the row's unit after them, so row 0 with 42 ends
// in " %".
QString statisticsValue(int row, std::uint64_t value, const QString& separator) {
    return groupedNumberText(value, separator) + statisticsUnit(row);
}
