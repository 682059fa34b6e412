// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommitBudget.h"

#include <algorithm>

namespace {

std::uint64_t less(std::uint64_t amount, std::uint64_t taken) {
    return amount > taken ? amount - taken : 0;
}

}  // namespace

std::uint64_t commitBudget(const MemInfo& info, const SwapRoom& swap,
                           std::optional<std::uint64_t> groupRoom,
                           const std::vector<MemoryGuard>& guards) {
    std::uint64_t swapRoom = swap.diskFree;
    if (swap.zswapMaxPoolPercent) {
        // Pages on their way to disk first fill zswap's pool, which lives in memory: until it
        // is full, swapping out a page that does not compress frees nothing.
        const std::uint64_t poolLimit = info.memTotal / 100 * *swap.zswapMaxPoolPercent;
        swapRoom = less(swapRoom, less(poolLimit, info.zswap));
    }
    const std::uint64_t systemReserve = info.memTotal / 50;
    std::uint64_t budget = less(info.memAvailable + swapRoom, systemReserve);
    for (const MemoryGuard& guard : guards) {
        budget = std::min(budget, less(guardRoom(guard, info, swapRoom), systemReserve));
    }
    return groupRoom ? std::min(budget, *groupRoom) : budget;
}
