// SPDX-License-Identifier: GPL-3.0-or-later
#include "Surroundings.h"

#include <algorithm>

#include "ProcessesOutOfSight.h"
#include "SafetyMargins.h"

namespace {

// The groups' folders below `root`, where a fixture stands for the machine.
std::vector<MemoryControlGroup> underRoot(std::vector<MemoryControlGroup> groups,
                                          const std::string& root) {
    // The root goes in front of both paths, so a fixture at "/tmp/fx" turns "/sys/fs/cgroup" into
    // "/tmp/fx/sys/fs/cgroup"; an empty root leaves them as they were.
    for (MemoryControlGroup& group : groups) {
        group.mountPoint.insert(0, root);
        group.folder.insert(0, root);
    }
    return groups;
}

}  // namespace

// The groups are read here once, from the root's own cgroup file and the given mount info; find()
// and forRoom() reuse them without reading again.
SurroundingsFinder::SurroundingsFinder(const std::string& root, const std::string& mountInfo)
    : groups_(underRoot(
          findMemoryControlGroups(readWholeFile((root + "/proc/self/cgroup").c_str()), mountInfo),
          root)),
      runningGuards_(root),
      guardsOutOfSight_(processesOutOfSightHere(mountInfo, root)) {}

Surroundings SurroundingsFinder::find() {
    Surroundings found{.guards = runningGuards_.find(),
                       .protectedGroups = protectedGroupsBeside(groups_),
                       .guardedPressures = {}};
    // Where guards may be hidden, the assumed ones are added after those seen, so a hidden guard
    // still counts.
    if (guardsOutOfSight_) {
        for (MemoryGuard& assumed : guardsAssumedOutOfSight()) {
            found.guards.push_back(std::move(assumed));
        }
    }
    // Only the first unified hierarchy gives pressure files; without one, no guard's groups get
    // any.
    const auto unified =
        std::find_if(groups_.begin(), groups_.end(),
                     [](const MemoryControlGroup& group) { return group.unified; });
    for (const MemoryGuard& guard : found.guards) {
        for (const std::string& path : guard.pressureGroups) {
            if (unified != groups_.end()) {
                // Mount point "/sys/fs/cgroup" and path "/system.slice" give
                // "/sys/fs/cgroup/system.slice/memory.pressure"; a path named twice opens two
                // files.
                found.guardedPressures.push_back(std::make_unique<ProcFile>(
                    (unified->mountPoint + path + "/memory.pressure").c_str()));
            }
        }
    }
    return found;
}

const Surroundings& SurroundingsFinder::forRoom() {
    const auto now = std::chrono::steady_clock::now();
    // A default time point means nothing was found yet, so the first call always finds. The
    // reference returned keeps its place, but what it holds changes at each refresh.
    if (forRoomFound_ == std::chrono::steady_clock::time_point{} ||
        now - forRoomFound_ >= margins::surroundingsKeptFor) {
        forRoom_ = find();
        forRoomFound_ = now;
    }
    return forRoom_;
}
