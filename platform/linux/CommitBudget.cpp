// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommitBudget.h"

#include <algorithm>

std::uint64_t commitBudget(const MemInfo& info, const SwapRoom& swap,
                           std::optional<std::uint64_t> groupRoom) {
    std::uint64_t swapRoom = swap.diskFree;
    if (swap.zswapMaxPoolPercent) {
        // Pages on their way to disk first fill zswap's pool, which lives in memory: until it
        // is full, swapping out a page that does not compress frees nothing.
        const std::uint64_t poolLimit = info.memTotal / 100 * *swap.zswapMaxPoolPercent;
        const std::uint64_t poolGrowth = poolLimit > info.zswap ? poolLimit - info.zswap : 0;
        swapRoom -= std::min(swapRoom, poolGrowth);
    }
    const std::uint64_t obtainable = info.memAvailable + swapRoom;
    const std::uint64_t systemReserve = info.memTotal / 50;
    const std::uint64_t machineRoom = obtainable > systemReserve ? obtainable - systemReserve : 0;
    return groupRoom ? std::min(machineRoom, *groupRoom) : machineRoom;
}
