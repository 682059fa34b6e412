// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dirent.h>

#include <vector>

#include "MemoryGuard.h"

/// Finds the memory guards running on this machine (earlyoom, nohang, systemd-oomd) among the
/// processes of /proc, each with the lines of its command line and configuration. /proc stays
/// open, so that a search, made at every commit, leaves the heap as it found it.
class RunningGuards {
public:
    RunningGuards();
    ~RunningGuards();
    RunningGuards(const RunningGuards&) = delete;
    RunningGuards& operator=(const RunningGuards&) = delete;

    /// The guards running now; none where /proc cannot be read.
    std::vector<MemoryGuard> find();

private:
    DIR* proc_;
};
