// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryControlGroup.h"
#include "MemoryGuard.h"
#include "ProcFile.h"
#include "RunningGuards.h"

/// What lies around this process and changes seldom: the memory guards running, and those
/// assumed where they may be out of sight; the groups beside it that protect memory.
struct Surroundings {
    std::vector<MemoryGuard> guards;
    std::vector<ProtectedGroup> protectedGroups;
    /// The pressure of the groups a guard says it watches.
    std::vector<std::unique_ptr<ProcFile>> guardedPressures;
};

/// Finds the surroundings, and this process's own memory control groups once.
class SurroundingsFinder {
public:
    /// `root` as the services have it; `mountInfo`, /proc/self/mountinfo's text.
    SurroundingsFinder(const std::string& root, const std::string& mountInfo);

    /// Found now: a commit decides on what is there.
    Surroundings find();

    /// As last found, found again once they are older than the margins keep them: looking
    /// through every process and group at each refresh would cost more than the refresh.
    const Surroundings& forRoom();

    /// This process's groups, in each hierarchy, with their folders below the root.
    const std::vector<MemoryControlGroup>& groups() const { return groups_; }

    /// Why guards may be out of sight here (a PID namespace, hidepid), if they may.
    std::optional<std::string_view> guardsOutOfSight() const { return guardsOutOfSight_; }

private:
    std::vector<MemoryControlGroup> groups_;
    RunningGuards runningGuards_;
    std::optional<std::string_view> guardsOutOfSight_;
    Surroundings forRoom_;
    std::chrono::steady_clock::time_point forRoomFound_;
};
