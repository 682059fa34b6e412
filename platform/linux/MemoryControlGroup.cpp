// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryControlGroup.h"

#include <algorithm>
#include <fstream>

#include "TextFields.h"

namespace {

bool contains(const std::vector<std::string_view>& words, std::string_view word) {
    return std::ranges::find(words, word) != words.end();
}

// The group's folder below the mount point, or nothing when the mount does not show it.
std::optional<std::string> groupFolder(std::string_view mountRoot, std::string_view mountPoint,
                                       std::string_view groupPath) {
    if (mountRoot == "/") {
        return std::string(mountPoint) + std::string(groupPath == "/" ? "" : groupPath);
    }
    if (groupPath == mountRoot) {
        return std::string(mountPoint);
    }
    if (groupPath.starts_with(mountRoot) && groupPath[mountRoot.size()] == '/') {
        return std::string(mountPoint) + std::string(groupPath.substr(mountRoot.size()));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) {
        return std::nullopt;
    }
    return wholeNumber(text);  // nothing for v2's "max", for one
}

// cgroup v1 says "unlimited" with the largest page-aligned 63-bit value.
constexpr std::uint64_t unlimitedV1 = std::uint64_t{1} << 62;

}  // namespace

std::vector<MemoryControlGroup> findMemoryControlGroups(std::string_view procSelfCgroup,
                                                        std::string_view mountInfo) {
    std::optional<std::string_view> unifiedPath;
    std::optional<std::string_view> memoryPath;
    for (const auto line : split(procSelfCgroup, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3) {
            continue;
        }
        const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
        if (fields[0] == "0" && fields[1].empty()) {
            unifiedPath = path;
        } else if (contains(split(fields[1], ','), "memory")) {
            memoryPath = path;
        }
    }

    std::vector<MemoryControlGroup> groups;
    for (const auto line : split(mountInfo, '\n')) {
        const auto fields = split(line, ' ');
        const auto dash = std::ranges::find(fields, "-");
        if (fields.size() < 5 || fields.end() - dash < 4) {
            continue;
        }
        const std::string_view root = fields[3];
        const std::string_view mountPoint = fields[4];
        const std::string_view type = dash[1];
        const std::string_view options = dash[3];
        if (type == "cgroup2" && unifiedPath) {
            if (auto folder = groupFolder(root, mountPoint, *unifiedPath)) {
                groups.push_back({std::string(mountPoint), *folder, true});
            }
        } else if (type == "cgroup" && memoryPath && contains(split(options, ','), "memory")) {
            if (auto folder = groupFolder(root, mountPoint, *memoryPath)) {
                groups.push_back({std::string(mountPoint), *folder, false});
            }
        }
    }
    return groups;
}

std::optional<std::uint64_t> memoryGroupRoom(const std::vector<MemoryControlGroup>& groups) {
    std::optional<std::uint64_t> room;
    for (const auto& group : groups) {
        const char* limitFile = group.unified ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usageFile = group.unified ? "/memory.current" : "/memory.usage_in_bytes";
        std::string folder = group.folder;
        while (folder.size() >= group.mountPoint.size()) {
            const auto limit = readNumber(folder + limitFile);
            if (limit && *limit < unlimitedV1) {
                const std::uint64_t usage = readNumber(folder + usageFile).value_or(0);
                const std::uint64_t left = *limit > usage ? *limit - usage : 0;
                room = std::min(room.value_or(left), left);
            }
            const std::size_t slash = folder.rfind('/');
            if (folder == group.mountPoint || slash == std::string::npos) {
                break;
            }
            folder.resize(slash);
        }
    }
    return room;
}
