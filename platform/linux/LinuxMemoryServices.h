// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommitBudget.h"
#include "MemInfo.h"
#include "MemoryControlGroup.h"
#include "MemoryGuard.h"
#include "MemoryPressure.h"
#include "MemoryServices.h"
#include "ProcFile.h"
#include "RunningGuards.h"
#include "SwapRoom.h"

/// Memory services over /proc and mmap.
class LinuxMemoryServices final : public MemoryServices {
public:
    /// `root` stands for the root folder in every file the services read and write (/proc,
    /// /sys, /etc): empty for the machine's own, a fixture's folder in tests. `betweenLooks`
    /// passes the time between two looks at the room: a short sleep unless a test plants what
    /// the next look finds.
    explicit LinuxMemoryServices(const std::string& root = {},
                                 std::function<void()> betweenLooks = {});

    SystemInfo systemInfo() override;
    MemoryStatus memoryStatus() override;
    MemoryRoom room() override;
    std::uintptr_t reserve(std::uint64_t bytes) override;
    bool commit(std::uintptr_t base, std::uint64_t bytes) override;
    bool canStillBack(std::uint64_t bytes) override;
    void write(std::uintptr_t destination, const void* source, std::uint64_t bytes) override;
    void decommit(std::uintptr_t base, std::uint64_t bytes) override;
    void release(std::uintptr_t base, std::uint64_t bytes) override;

private:
    LinuxMemoryServices(const std::string& root, const std::string& mountInfo,
                        std::function<void()> betweenLooks);

    /// What lies around this process and changes seldom: the memory guards running, and those
    /// assumed where they may be out of sight; the groups beside it that protect memory.
    struct Surroundings {
        std::vector<MemoryGuard> guards;
        std::vector<ProtectedGroup> protectedGroups;
        /// The pressure of the groups a guard says it watches.
        std::vector<std::unique_ptr<ProcFile>> guardedPressures;
    };
    Surroundings findSurroundings();

    /// What lives from the commit to the release: the surroundings found at the commit, the
    /// pressure watch of the writes, and where the region ends.
    struct HeldRegion {
        Surroundings surroundings;
        PressureWatch pressureWatch;
        std::uintptr_t end;
    };

    /// What a commit's budget is made of, read now.
    BudgetFigures readBudgetFigures(const Surroundings& surroundings);

    /// Whether the machine can back `bytes` more now, beside `surroundings`: before the commit,
    /// as an offer counts, or while writing. `watch` takes a sample of the pressure.
    bool roomLasts(std::uint64_t bytes, const Surroundings& surroundings, PressureWatch& watch,
                   bool writing);

    /// What the kernel has given the held region beyond its written part, of which
    /// `unwritten` bytes are left at its end: counted by the pages it holds there.
    std::uint64_t takenAheadOfWrites(const HeldRegion& region, std::uint64_t unwritten);

    /// Pressure on the machine, on this process's v2 group and every group above it, and on
    /// the groups a guard watches: the highest counts.
    std::optional<FullPressure> fullPressure(const Surroundings& surroundings);

    std::string root_;
    std::function<void()> betweenLooks_;
    ProcFile memInfo_;
    ProcFile statm_;
    ProcFile swaps_;
    ProcFile zswapEnabled_;
    ProcFile zswapMaxPoolPercent_;
    ProcFile machinePressure_;
    ProcFile zoneInfo_;
    ProcFile overcommitMemory_;
    std::vector<MemoryControlGroup> groups_;
    /// This process's v2 group and each above it: a guard may watch any of them.
    std::vector<std::unique_ptr<ProcFile>> groupPressures_;
    RunningGuards runningGuards_;
    /// Made at the commit, ended at the release.
    std::optional<HeldRegion> held_;
    /// The surroundings as room() last found them: looking through every process and group
    /// once a refresh would cost more than the refresh.
    Surroundings forRoom_;
    std::chrono::steady_clock::time_point forRoomFound_;
    std::uint64_t pageSize_;
    /// What the commit found in oom_score_adj, put back at the release; empty where it could
    /// not be read, and then left as it was.
    std::string oomScoreAdjBefore_;
    std::optional<std::string_view> guardsOutOfSight_;
    /// mincore's answer for one huge page's reach ahead of the writes, kept so that a look
    /// takes nothing from the heap.
    std::vector<unsigned char> residentAhead_;
};
