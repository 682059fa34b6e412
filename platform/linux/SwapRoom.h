// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// The swap areas of /proc/swaps by where they keep what they are given, in bytes. Only the
/// free space on disk is room for a commit: a compressed-RAM device (zram) keeps what it is
/// given in memory, so its free space is no room at all for data that does not compress, and
/// only part of it for data that does.
struct SwapAreas {
    std::uint64_t diskTotal = 0;
    std::uint64_t diskFree = 0;
    std::uint64_t memoryTotal = 0;  ///< compressed-RAM devices (zram)
    std::uint64_t memoryFree = 0;
};
SwapAreas swapAreas(std::string_view procSwaps);

/// zswap's pool limit from its module parameters `enabled` ("Y" or "N") and
/// `max_pool_percent`; nothing where zswap is off, 100 where it is on with a limit that does
/// not read.
std::optional<std::uint32_t> zswapMaxPoolPercent(std::string_view enabled,
                                                 std::string_view maxPoolPercent);
