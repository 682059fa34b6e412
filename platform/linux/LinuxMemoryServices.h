// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "MemoryControlGroup.h"
#include "MemoryServices.h"
#include "ProcFile.h"

/// Memory services over /proc and mmap.
class LinuxMemoryServices final : public MemoryServices {
public:
    LinuxMemoryServices();

    SystemInfo systemInfo() override;
    MemoryStatus memoryStatus() override;
    std::uintptr_t reserve(std::uint64_t bytes) override;
    bool commit(std::uintptr_t base, std::uint64_t bytes) override;
    bool canStillBack(std::uint64_t bytes) override;
    void write(std::uintptr_t destination, const void* source, std::uint64_t bytes) override;
    void decommit(std::uintptr_t base, std::uint64_t bytes) override;
    void release(std::uintptr_t base, std::uint64_t bytes) override;

private:
    ProcFile memInfo_{"/proc/meminfo"};
    ProcFile statm_{"/proc/self/statm"};
    ProcFile swaps_{"/proc/swaps"};
    ProcFile zswapEnabled_{"/sys/module/zswap/parameters/enabled"};
    ProcFile zswapMaxPoolPercent_{"/sys/module/zswap/parameters/max_pool_percent"};
    std::vector<MemoryControlGroup> groups_;
    std::uint64_t pageSize_;
};
