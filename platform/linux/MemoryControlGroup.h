// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One folder of a control-group hierarchy that limits this process's memory.
struct MemoryControlGroup {
    std::string mountPoint;  ///< where the hierarchy is mounted
    std::string folder;      ///< this process's group, inside mountPoint
    bool unified = false;    ///< cgroup v2 (memory.max) rather than v1 (memory.limit_in_bytes)
};

/// This process's memory control groups, from the texts of /proc/self/cgroup and
/// /proc/self/mountinfo: the v2 group, and the v1 group of the memory controller, where
/// mounted.
std::vector<MemoryControlGroup> findMemoryControlGroups(std::string_view procSelfCgroup,
                                                        std::string_view mountInfo);

/// A group folder's limit, and what it still allows.
struct GroupRoom {
    std::uint64_t limit = 0;
    std::uint64_t room = 0;
    /// The file that sets the limit: "memory.max", "memory.high", "memory.limit_in_bytes" or
    /// "memory.memsw.limit_in_bytes".
    std::string_view setting;
};

/// What a group's room keeps for its other members: 2% of its limit, and at least 32 MiB, more
/// than another member may take between two looks around (a screen frame).
std::uint64_t groupReserve(std::uint64_t limit);

/// The tightest of every group and its ancestors up to the mount point: each its limit (v2:
/// memory.max or memory.high; v1: memory, and memory and swap), allowing that limit less what
/// it holds that the kernel cannot drop at once: its usage less its clean page cache that no
/// program maps. Tightest is the least room less that folder's own reserve, so that a nearly
/// full parent keeps its reserve too. Nothing where no folder is limited.
std::optional<GroupRoom> tightestMemoryGroup(const std::vector<MemoryControlGroup>& groups);

/// How much more of this process's memory its v2 groups let the kernel put in swap: the
/// tightest of memory.swap.max less memory.swap.current over each group and its ancestors.
/// Nothing where none limits it.
std::optional<std::uint64_t> tightestGroupSwapRoom(const std::vector<MemoryControlGroup>& groups);

/// A v2 group beside this process's that protects its memory from reclaim, with memory.min or
/// memory.low, the higher counting.
struct ProtectedGroup {
    std::string folder;
    std::uint64_t protection = 0;
};

/// The siblings of this process's v2 groups and of their ancestors that protect memory: what
/// MemAvailable counts, but the kernel leaves to them. In the root group every group counts. A
/// group's protection bounds its children's, so their own settings add nothing. Groups and
/// their settings change seldom, unlike what they hold: found once, read at every look.
std::vector<ProtectedGroup> protectedGroupsBeside(const std::vector<MemoryControlGroup>& groups);

/// The page cache that their protection keeps now: each group's clean, unmapped cache, up to
/// its protection.
std::uint64_t protectedCache(const std::vector<ProtectedGroup>& groups);
