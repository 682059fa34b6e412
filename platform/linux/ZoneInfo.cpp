// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZoneInfo.h"

#include "TextFields.h"

std::uint64_t perCpuListPages(std::string_view zoneInfo) {
    std::uint64_t pages = 0;
    for (const std::string_view line : split(zoneInfo, '\n')) {
        const auto fields = words(line);
        if (fields.size() == 2 && fields[0] == "count:") {
            pages += wholeNumber(fields[1]).value_or(0);
        }
    }
    return pages;
}
