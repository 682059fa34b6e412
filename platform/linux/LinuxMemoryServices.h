// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CommitDecision.h"
#include "HeldRegion.h"
#include "MemoryPressure.h"
#include "MemoryServices.h"
#include "ProcFile.h"
#include "Surroundings.h"

/// Memory services over /proc and mmap: what surrounds the program, the decision whether the
/// machine lets the region be had, and the held region itself, joined.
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

    /// What lives from the commit to the release: the surroundings found at the commit, the
    /// pressure watch of the writes, and where the region ends.
    struct Holding {
        Surroundings surroundings;
        PressureWatch pressureWatch;
        std::uintptr_t end;
    };

    ProcFile memInfo_;
    ProcFile statm_;
    std::uint64_t pageSize_;
    SurroundingsFinder surroundings_;
    CommitDecision decision_;
    HeldRegion region_;
    /// Made at the commit, ended at the release.
    std::optional<Holding> holding_;
};
