// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwapRoom.h"

#include "TextFields.h"

SwapAreas swapAreas(std::string_view procSwaps) {
    SwapAreas areas;
    for (const std::string_view line : split(procSwaps, '\n')) {
        // Filename Type Size Used Priority, sizes in KiB; a space in a name is written \040.
        const auto fields = words(line);
        const auto size = fields.size() == 5 ? wholeNumber(fields[2]) : std::nullopt;
        const auto used = fields.size() == 5 ? wholeNumber(fields[3]) : std::nullopt;
        if (!size || !used) {
            continue;
        }
        const bool inMemory = fields[0].starts_with("/dev/zram");
        (inMemory ? areas.memoryTotal : areas.diskTotal) += *size * 1024;
        (inMemory ? areas.memoryFree : areas.diskFree) +=
            *size > *used ? (*size - *used) * 1024 : 0;
    }
    return areas;
}

std::optional<std::uint32_t> zswapMaxPoolPercent(std::string_view enabled,
                                                 std::string_view maxPoolPercent) {
    if (!enabled.starts_with('Y')) {
        return std::nullopt;
    }
    // A limit that cannot be read could be any: the pool may then take all of memory.
    const auto limit = words(maxPoolPercent);
    const auto percent = limit.size() == 1 ? wholeNumber(limit[0]) : std::nullopt;
    return percent && *percent <= 100 ? static_cast<std::uint32_t>(*percent) : 100;
}
