// SPDX-License-Identifier: GPL-3.0-or-later
// Any texts as /proc/self/cgroup and /proc/self/mountinfo (split at the first NUL): every
// mount is a view into the text, and every group found lies inside a mount point of a cgroup
// file system.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MemoryControlGroup.h"
#include "MountInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view cgroup = input.substr(0, split);
    const std::string_view mountInfo =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const auto inside = [mountInfo](std::string_view view) {
        return view.empty() || (view.data() >= mountInfo.data() &&
                                view.data() + view.size() <= mountInfo.data() + mountInfo.size());
    };
    const auto mounts = parseMountInfo(mountInfo);
    for (const Mount& mount : mounts) {
        if (!inside(mount.root) || !inside(mount.mountPoint) || !inside(mount.type) ||
            !inside(mount.superOptions)) {
            std::abort();
        }
    }
    for (const MemoryControlGroup& group : findMemoryControlGroups(cgroup, mountInfo)) {
        bool mounted = false;
        for (const Mount& mount : mounts) {
            mounted |= mount.mountPoint == group.mountPoint &&
                       (mount.type == "cgroup2" || mount.type == "cgroup");
        }
        if (!mounted || !std::string_view(group.folder).starts_with(group.mountPoint)) {
            std::abort();
        }
    }
    return 0;
}
