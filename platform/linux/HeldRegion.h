// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The region "Go!" holds, as the kernel maps it: its address space, its page size, its
/// commit and release, and what the kernel has given of it ahead of the writes.
class HeldRegion {
public:
    /// `root` as the services have it: where /sys and /proc/self/oom_score_adj are.
    HeldRegion(const std::string& root, std::uint64_t pageSize);

    /// Address space for `bytes`, not yet usable; small pages where disk swap takes part.
    std::uintptr_t reserve(std::uint64_t bytes, bool toDiskSwap);
    bool commit(std::uintptr_t base, std::uint64_t bytes);
    void write(std::uintptr_t destination, const void* source, std::uint64_t bytes);
    void decommit(std::uintptr_t base, std::uint64_t bytes);
    void release(std::uintptr_t base, std::uint64_t bytes);

    /// What the kernel has given the region ending at `end` beyond its written part, of which
    /// `unwritten` bytes are left: counted by the pages it holds there.
    std::uint64_t takenAheadOfWrites(std::uintptr_t end, std::uint64_t unwritten);

private:
    std::string root_;
    std::uint64_t pageSize_;
    /// What the commit found in oom_score_adj, put back at the release; empty where it could
    /// not be read, and then left as it was.
    std::string oomScoreAdjBefore_;
    /// mincore's answer for one huge page's reach ahead of the writes, kept so that a look
    /// takes nothing from the heap.
    std::vector<unsigned char> residentAhead_;
};
