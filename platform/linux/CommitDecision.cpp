// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommitDecision.h"

#include <thread>
#include <utility>

#include "MemInfo.h"
#include "SafetyMargins.h"
#include "SwapRoom.h"
#include "ZoneInfo.h"

CommitDecision::CommitDecision(const std::string& root, std::uint64_t pageSize,
                               const std::vector<MemoryControlGroup>& groups,
                               std::function<void()> betweenLooks)
    : groups_(groups),
      betweenLooks_(betweenLooks ? std::move(betweenLooks)
                                 : [] { std::this_thread::sleep_for(margins::betweenLooks); }),
      pageSize_(pageSize),
      memInfo_((root + "/proc/meminfo").c_str()),
      swaps_((root + "/proc/swaps").c_str()),
      zswapEnabled_((root + "/sys/module/zswap/parameters/enabled").c_str()),
      zswapMaxPoolPercent_((root + "/sys/module/zswap/parameters/max_pool_percent").c_str()),
      machinePressure_((root + "/proc/pressure/memory").c_str()),
      zoneInfo_((root + "/proc/zoneinfo").c_str()),
      overcommitMemory_((root + "/proc/sys/vm/overcommit_memory").c_str()) {
    for (const MemoryControlGroup& group : groups_) {
        if (!group.unified) {
            continue;
        }
        // systemd-oomd watches the unit it manages, often a slice or a user's service above.
        for (std::string folder = group.folder;; folder.erase(folder.rfind('/'))) {
            groupPressures_.push_back(
                std::make_unique<ProcFile>((folder + "/memory.pressure").c_str()));
            if (folder.size() <= group.mountPoint.size() ||
                folder.rfind('/') < group.mountPoint.size()) {
                break;
            }
        }
    }
}

BudgetFigures CommitDecision::figures(const Surroundings& surroundings) {
    return {
        .info = parseMemInfo(memInfo_.read()),
        .swaps = swapAreas(swaps_.read()),
        .zswapMaxPoolPercent =
            zswapMaxPoolPercent(zswapEnabled_.read(), zswapMaxPoolPercent_.read()),
        .group = tightestMemoryGroup(groups_),
        .groupSwapRoom = tightestGroupSwapRoom(groups_),
        .othersProtectedCache = protectedCache(surroundings.protectedGroups),
        .strictOvercommit = overcommitMemory_.read().starts_with('2'),
    };
}

bool CommitDecision::toDiskSwap(std::uint64_t bytes) {
    return bytes > parseMemInfo(memInfo_.read()).memAvailable &&
           swapAreas(swaps_.read()).diskFree > 0;
}

bool CommitDecision::allowsCommit(std::uint64_t bytes, const Surroundings& surroundings,
                                  PressureWatch& watch) {
    // Beside a guard that acts on pressure, pressure already near its line, or there for the
    // last minute, leaves no time for the reclaim that the writes would need: the guard would
    // kill before the watch below had seen enough to give way.
    const MemInfo info = parseMemInfo(memInfo_.read());
    const bool needsReclaim =
        bytes + margins::of(margins::systemReserve, info.memTotal) > info.memFree;
    return !(needsReclaim && watch.highAlready(fullPressure(surroundings))) &&
           roomLasts(bytes, surroundings, watch, false);
}

std::optional<FullPressure> CommitDecision::fullPressure(const Surroundings& surroundings) {
    std::optional<FullPressure> highest = ::fullPressure(machinePressure_.read());
    for (const auto* files : {&std::as_const(groupPressures_), &surroundings.guardedPressures}) {
        for (const auto& group : *files) {
            highest = higher(highest, ::fullPressure(group->read()));
        }
    }
    return highest;
}

bool CommitDecision::roomLasts(std::uint64_t bytes, const Surroundings& surroundings,
                               PressureWatch& watch, bool writing) {
    if (watch.tooHighTooLong(fullPressure(surroundings), PressureWatch::Clock::now())) {
        return false;
    }
    // A shortage counts only when it lasts through the looks. Nothing is written meanwhile.
    for (int look = 1;; ++look) {
        BudgetFigures now = figures(surroundings);
        // Once the region is committed, the kernel has promised it: what it may promise
        // besides no longer bounds the writes.
        now.strictOvercommit &= !writing;
        now.writing = writing;
        bool enough = bytes <= commitBudget(now, surroundings.guards).bytes;
        // Only where the figures fall short: on a machine of many CPUs zoneinfo is tens of KiB.
        if (!enough && writing) {
            const std::string_view zoneInfo = zoneInfo_.read();
            now.perCpuListFree = perCpuListPages(zoneInfo) * pageSize_;
            now.lowWatermarks = lowWatermarkPages(zoneInfo) * pageSize_;
            enough = bytes <= commitBudget(now, surroundings.guards).bytes;
        }
        if (enough) {
            return true;
        }
        if (look == margins::looksBeforeGivingWay) {
            return false;
        }
        betweenLooks_();
    }
}
