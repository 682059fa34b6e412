#include "CommitBudget.h"

#include <algorithm>

std::uint64_t commitBudget(const MemInfo& info, std::optional<std::uint64_t> groupRoom) {
    const std::uint64_t obtainable = info.memAvailable + info.swapFree;
    const std::uint64_t systemReserve = info.memTotal / 50;
    const std::uint64_t machineRoom = obtainable > systemReserve ? obtainable - systemReserve : 0;
    return groupRoom ? std::min(machineRoom, *groupRoom) : machineRoom;
}
