// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

#include "MemoryServices.h"

/// The commit limit and what is left of it, in bytes.
struct CommitFigures {
    std::uint64_t limit = 0;
    std::uint64_t headroom = 0;
};

/// What a commit leaves of the commit limit for every other program while the region is held:
/// the larger of 2% of the limit and 256 MiB, as Linux keeps under strict overcommit. Without
/// it, every other program's allocation fails until the region is given back.
std::uint64_t commitReserve(std::uint64_t commitLimit);

/// Memory services over kernel32: the figures of GlobalMemoryStatusEx, and a region reserved,
/// committed, decommitted and released with VirtualAlloc and VirtualFree.
class WindowsMemoryServices final : public MemoryServices {
public:
    /// `commitFigures` gives the commit limit and its headroom: the system's, or a test's.
    explicit WindowsMemoryServices(std::function<CommitFigures()> commitFigures = {});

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
    /// The most that a commit may take with these figures: the headroom less the reserve.
    static std::uint64_t commitBudget(const CommitFigures& figures);

    std::function<CommitFigures()> commitFigures_;
};
