// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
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
    LinuxMemoryServices();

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
    explicit LinuxMemoryServices(const std::string& mountInfo);

    /// What lies around this process and changes seldom: the memory guards running, and those
    /// assumed where they may be out of sight; the groups beside it that protect memory.
    struct Surroundings {
        std::vector<MemoryGuard> guards;
        std::vector<ProtectedGroup> protectedGroups;
    };
    Surroundings findSurroundings();

    /// What a commit's budget is made of, read now.
    BudgetFigures readBudgetFigures(const Surroundings& surroundings);

    /// Pressure on the machine and on this process's v2 group, the higher counting.
    std::optional<double> fullPressureAvg10();

    ProcFile memInfo_{"/proc/meminfo"};
    ProcFile statm_{"/proc/self/statm"};
    ProcFile swaps_{"/proc/swaps"};
    ProcFile zswapEnabled_{"/sys/module/zswap/parameters/enabled"};
    ProcFile zswapMaxPoolPercent_{"/sys/module/zswap/parameters/max_pool_percent"};
    ProcFile machinePressure_{"/proc/pressure/memory"};
    ProcFile overcommitMemory_{"/proc/sys/vm/overcommit_memory"};
    std::vector<MemoryControlGroup> groups_;
    std::vector<std::unique_ptr<ProcFile>> groupPressures_;
    /// The surroundings found at the commit, and the pressure watch of its writes.
    RunningGuards runningGuards_;
    Surroundings atCommit_;
    /// The surroundings as room() last found them: looking through every process and group
    /// once a refresh would cost more than the refresh.
    Surroundings forRoom_;
    std::chrono::steady_clock::time_point forRoomFound_;
    PressureWatch pressureWatch_{{}};
    /// Once the region is committed, the kernel has promised it: what it may promise besides
    /// no longer bounds the writes.
    bool regionPromised_ = false;
    std::uint64_t pageSize_;
    std::string startOomScoreAdj_;
    std::optional<std::string_view> guardsOutOfSight_;
    std::uint64_t takenAheadOfWrites_;
};
