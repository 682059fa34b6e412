// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryControlGroup.h"

#include <dirent.h>

#include <algorithm>
#include <array>

#include "MountInfo.h"
#include "ProcFile.h"
#include "SafetyMargins.h"
#include "TextFields.h"

namespace {

bool contains(const std::vector<std::string_view>& words, std::string_view word) {
    // Compares whole words, so "memory" does not match "memory_recursiveprot".
    return std::ranges::find(words, word) != words.end();
}

// The group's folder below the mount point, or nothing when the mount does not show it.
std::optional<std::string> groupFolder(std::string_view mountRoot, std::string_view mountPoint,
                                       std::string_view groupPath) {
    // The whole hierarchy is mounted here, so the path hangs straight under the mount point:
    // /user.slice under /sys/fs/cgroup gives /sys/fs/cgroup/user.slice, and the root group "/"
    // gives the mount point itself.
    if (mountRoot == "/") {
        return std::string(mountPoint) + std::string(groupPath == "/" ? "" : groupPath);
    }
    // A mount of part of the hierarchy, as inside a container, whose root is the group itself.
    if (groupPath == mountRoot) {
        return std::string(mountPoint);
    }
    // The slash check keeps root /a from matching /ab. The case of equal strings was taken above,
    // so the path is longer and the index lies within it.
    if (groupPath.starts_with(mountRoot) && groupPath[mountRoot.size()] == '/') {
        return std::string(mountPoint) + std::string(groupPath.substr(mountRoot.size()));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> readNumber(const std::string& path) {
    const std::string text = readWholeFile(path.c_str());
    const auto fields = words(text);
    return fields.size() == 1 ? wholeNumber(fields[0]) : std::nullopt;  // nothing for v2's "max"
}

// cgroup v1 says "unlimited" with the largest page-aligned 63-bit value.
constexpr std::uint64_t unlimitedV1 = std::uint64_t{1} << 62;

// Values at or above 2^62 mean no limit: v1's page-aligned "unlimited" and anything near it.
std::optional<std::uint64_t> readLimit(const std::string& path) {
    const auto limit = readNumber(path);
    return limit && *limit < unlimitedV1 ? limit : std::nullopt;
}

std::optional<std::uint64_t> tighter(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
    // The smaller of the two; where only one is known, that one.
    return a && b ? std::min(*a, *b) : a ? a : b;
}

// Room less the group's reserve, floored at 0: a group with room under its reserve allows nothing.
std::uint64_t allowed(const GroupRoom& group) {
    const std::uint64_t reserve = groupReserve(group.limit);
    return group.room > reserve ? group.room - reserve : 0;
}

std::optional<GroupRoom> tighterRoom(std::optional<GroupRoom> a, std::optional<GroupRoom> b) {
    // Compared by what each allows after its reserve, not by raw room, so a group with more room
    // but a larger limit, and thus a larger reserve, can still be the tighter. On a tie the first
    // is kept.
    return a && b ? (allowed(*b) < allowed(*a) ? b : a) : a ? a : b;
}

// The group's page cache that the kernel can drop at once, rather than write out or find
// still mapped by a running program: its file pages less those that are dirty, under
// writeback or mapped. v2 also counts tmpfs and shared memory as file pages, which only swap
// can take.
std::uint64_t reclaimableCache(std::string_view memoryStat, bool unified) {
    // v2's memory.stat counts the group's subtree already; v1 needs the total_ fields for that.
    const std::vector<std::string_view> cache =
        unified ? std::vector<std::string_view>{"file"}
                : std::vector<std::string_view>{"total_inactive_file", "total_active_file"};
    const std::vector<std::string_view> kept =
        unified
            ? std::vector<std::string_view>{"shmem", "file_dirty", "file_writeback", "file_mapped"}
            : std::vector<std::string_view>{"total_dirty", "total_writeback", "total_mapped_file"};
    std::uint64_t total = 0;
    std::uint64_t notReclaimable = 0;
    // Each line is "name value"; any line of another shape, or whose value does not parse, is
    // skipped.
    for (const auto line : split(memoryStat, '\n')) {
        const auto fields = words(line);
        const auto value = fields.size() == 2 ? wholeNumber(fields[1]) : std::nullopt;
        if (value && contains(cache, fields[0])) {
            total += *value;
        } else if (value && contains(kept, fields[0])) {
            notReclaimable += *value;
        }
    }
    // Floored at 0, since the kept pages can exceed the file pages, for example where shared
    // memory is large.
    return total > notReclaimable ? total - notReclaimable : 0;
}

// What one folder still allows: its limit less what it holds and cannot give back. Nothing
// where it has no limit.
std::optional<GroupRoom> folderRoom(const std::string& folder, bool unified) {
    struct Limit {
        std::string_view setting;
        std::string_view usage;
        std::optional<std::uint64_t> bytes;
    };
    // Beyond memory.high the kernel throttles the group rather than refusing it: as bad. Where
    // v1 accounts swap, memory and swap together have a limit of their own.
    std::array<Limit, 2> limits =
        unified ? std::array<Limit, 2>{{
                      {"memory.max", "memory.current", {}},
                      {"memory.high", "memory.current", {}},
                  }}
                : std::array<Limit, 2>{{
                      {"memory.limit_in_bytes", "memory.usage_in_bytes", {}},
                      {"memory.memsw.limit_in_bytes", "memory.memsw.usage_in_bytes", {}},
                  }};
    for (Limit& limit : limits) {
        limit.bytes = readLimit(folder + '/' + std::string(limit.setting));
    }
    // With neither limit set, memory.stat is not even read.
    if (!limits[0].bytes && !limits[1].bytes) {
        return std::nullopt;
    }
    // The same reclaimable cache is taken off each usage: under v1 memsw usage counts memory too,
    // so the cache lies within both.
    const std::uint64_t cache =
        reclaimableCache(readWholeFile((folder + "/memory.stat").c_str()), unified);
    std::optional<GroupRoom> tightest;
    for (const Limit& limit : limits) {
        if (limit.bytes) {
            const auto usage = readNumber(folder + '/' + std::string(limit.usage)).value_or(0);
            // Example: usage 900 MiB with 300 MiB of cache is 600 MiB held; under a 1 GiB limit
            // that leaves 424 MiB of room.
            const std::uint64_t held = usage > cache ? usage - cache : 0;
            // memory.max and memory.high, or v1's two limits, are weighed as two groups; the one
            // that allows less after its reserve stands for the folder.
            tightest = tighterRoom(tightest,
                                   GroupRoom{.limit = *limit.bytes,
                                             .room = *limit.bytes > held ? *limit.bytes - held : 0,
                                             .setting = limit.setting});
        }
    }
    return tightest;
}

// Calls `visit` with the group's folder, then each ancestor's up to the mount point.
template <typename Visit>
void forGroupAndAncestors(const MemoryControlGroup& group, Visit visit) {
    // Example: a group at /sys/fs/cgroup/user.slice/u.service under the mount /sys/fs/cgroup
    // visits that folder, then /sys/fs/cgroup/user.slice, then /sys/fs/cgroup, and stops at the
    // mount point. A folder shorter than the mount point visits nothing.
    std::string folder = group.folder;
    while (folder.size() >= group.mountPoint.size()) {
        visit(folder);
        const std::size_t slash = folder.rfind('/');
        if (folder == group.mountPoint || slash == std::string::npos) {
            break;
        }
        folder.resize(slash);
    }
}

// memory.min or memory.low in bytes: "max" protects all the group holds.
std::uint64_t protectionOf(const std::string& path) {
    // A missing or malformed file is 0, no protection. "max" becomes UINT64_MAX, so the min in
    // protectedCache then takes all of the group's cache.
    const std::string text = readWholeFile(path.c_str());
    const auto fields = words(text);
    if (fields.size() == 1 && fields[0] == "max") {
        return UINT64_MAX;
    }
    return fields.size() == 1 ? wholeNumber(fields[0]).value_or(0) : 0;
}

// The groups in `parent` but `except` that protect memory.
void addProtectedGroups(const std::string& parent, const std::string& except,
                        std::vector<ProtectedGroup>& found) {
    // A folder that cannot be opened adds nothing. Only directories count, and the names starting
    // with '.' are passed over, "." and ".." among them.
    DIR* folder = ::opendir(parent.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        std::string child = parent + '/' + entry->d_name;
        if (entry->d_type != DT_DIR || entry->d_name[0] == '.' || child == except) {
            continue;
        }
        const std::uint64_t protection =
            std::max(protectionOf(child + "/memory.min"), protectionOf(child + "/memory.low"));
        if (protection > 0) {
            found.push_back({std::move(child), protection});
        }
    }
    ::closedir(folder);
}

}  // namespace

// Each line of /proc/self/cgroup is "id:controllers:path"; v2's line is "0::path", and the v1 line
// whose controllers include memory gives the v1 path. Each mount that shows either path adds a
// group, so a hybrid system can yield one of each.
std::vector<MemoryControlGroup> findMemoryControlGroups(std::string_view procSelfCgroup,
                                                        std::string_view mountInfo) {
    std::optional<std::string_view> unifiedPath;
    std::optional<std::string_view> memoryPath;
    for (const auto line : split(procSelfCgroup, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3) {
            continue;
        }
        // Takes everything after the second colon, so a path that holds ':' stays whole.
        const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
        if (fields[0] == "0" && fields[1].empty()) {
            unifiedPath = path;
        } else if (contains(split(fields[1], ','), "memory")) {
            memoryPath = path;
        }
    }

    std::vector<MemoryControlGroup> groups;
    for (const Mount& mount : parseMountInfo(mountInfo)) {
        if (mount.type == "cgroup2" && unifiedPath) {
            if (auto folder = groupFolder(mount.root, mount.mountPoint, *unifiedPath)) {
                groups.push_back({std::string(mount.mountPoint), *folder, true});
            }
        } else if (mount.type == "cgroup" && memoryPath &&
                   contains(split(mount.superOptions, ','), "memory")) {
            if (auto folder = groupFolder(mount.root, mount.mountPoint, *memoryPath)) {
                groups.push_back({std::string(mount.mountPoint), *folder, false});
            }
        }
    }
    return groups;
}

std::uint64_t groupReserve(std::uint64_t limit) {
    // Proportional to the limit, with a floor so that a small group still keeps something back.
    return std::max(margins::of(margins::groupReserve, limit), margins::groupReserveAtLeast);
}

// Each group's ancestors count too: a parent's limit binds its children, and so can be the
// tightest one.
std::optional<GroupRoom> tightestMemoryGroup(const std::vector<MemoryControlGroup>& groups) {
    std::optional<GroupRoom> tightest;
    for (const auto& group : groups) {
        forGroupAndAncestors(group, [&tightest, &group](const std::string& folder) {
            tightest = tighterRoom(tightest, folderRoom(folder, group.unified));
        });
    }
    return tightest;
}

// Only v2 has a separate swap limit; the tightest remaining swap over each group and its
// ancestors, unset where no folder limits swap.
std::optional<std::uint64_t> tightestGroupSwapRoom(const std::vector<MemoryControlGroup>& groups) {
    std::optional<std::uint64_t> tightest;
    for (const auto& group : groups) {
        if (!group.unified) {
            continue;  // v1 limits memory and swap together, as a limit of the group's own
        }
        forGroupAndAncestors(group, [&tightest](const std::string& folder) {
            if (const auto limit = readLimit(folder + "/memory.swap.max")) {
                const std::uint64_t used = readNumber(folder + "/memory.swap.current").value_or(0);
                tightest = tighter(tightest, *limit > used ? *limit - used : 0);
            }
        });
    }
    return tightest;
}

// The groups beside the path from this process's group up to the mount point: at each level, the
// siblings of the folder on the path, but not their subgroups. Example: for /sys/fs/cgroup/a/b it
// scans /sys/fs/cgroup/a except b, then /sys/fs/cgroup except a; the mount point itself is
// skipped. A group at the root scans all the mount point's children.
std::vector<ProtectedGroup> protectedGroupsBeside(const std::vector<MemoryControlGroup>& groups) {
    std::vector<ProtectedGroup> found;
    for (const auto& group : groups) {
        if (!group.unified) {
            continue;
        }
        if (group.folder == group.mountPoint) {
            addProtectedGroups(group.mountPoint, {}, found);
            continue;
        }
        forGroupAndAncestors(group, [&found, &group](const std::string& onPath) {
            if (onPath != group.mountPoint) {
                addProtectedGroups(onPath.substr(0, onPath.rfind('/')), onPath, found);
            }
        });
    }
    return found;
}

std::uint64_t protectedCache(const std::vector<ProtectedGroup>& groups) {
    std::uint64_t cache = 0;
    for (const ProtectedGroup& group : groups) {
        const std::string stat = readWholeFile((group.folder + "/memory.stat").c_str());
        // A group keeps no more than its protection: 512 MiB protected over 2 GiB of reclaimable
        // cache counts 512 MiB, and "max" counts all of it.
        cache += std::min(group.protection, reclaimableCache(stat, true));
    }
    return cache;
}
