// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwapRoom.h"

#include "TextFields.h"

std::uint64_t diskSwapFree(std::string_view procSwaps) {
    std::uint64_t free = 0;
    for (const std::string_view line : split(procSwaps, '\n')) {
        // Filename Type Size Used Priority, sizes in KiB; a space in a name is written \040.
        const auto fields = words(line);
        if (fields.size() != 5 || fields[0].starts_with("/dev/zram")) {
            continue;
        }
        const auto size = wholeNumber(fields[2]);
        const auto used = wholeNumber(fields[3]);
        if (size && used && *size > *used) {
            free += (*size - *used) * 1024;
        }
    }
    return free;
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
