// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZoneInfo.h"

#include <limits>

#include "TextFields.h"

namespace {

// The sum of every line "`key` N".
std::uint64_t sumOf(std::string_view zoneInfo, std::string_view key) {
    std::uint64_t pages = 0;
    for (const std::string_view line : split(zoneInfo, '\n')) {
        const auto fields = words(line);
        if (fields.size() == 2 && fields[0] == key) {
            // Saturating: a count near the top of 64 bits must not wrap the sum to little.
            const std::uint64_t count = wholeNumber(fields[1]).value_or(0);
            pages = count > std::numeric_limits<std::uint64_t>::max() - pages
                        ? std::numeric_limits<std::uint64_t>::max()
                        : pages + count;
        }
    }
    return pages;
}

}  // namespace

std::uint64_t perCpuListPages(std::string_view zoneInfo) {
    return sumOf(zoneInfo, "count:");
}

std::uint64_t lowWatermarkPages(std::string_view zoneInfo) {
    return sumOf(zoneInfo, "low");
}
