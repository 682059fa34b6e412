// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "MemoryGuard.h"

/// Finds the memory guards running on this machine (earlyoom, nohang, systemd-oomd) among the
/// processes of /proc, each with the lines of its command line and configuration. /proc stays
/// open, so that a search, made at every commit, leaves the heap as it found it.
class RunningGuards {
public:
    /// `root` stands for the root folder (/proc, /etc): empty for the machine's own.
    explicit RunningGuards(std::string root = {});
    ~RunningGuards();
    RunningGuards(const RunningGuards&) = delete;
    RunningGuards& operator=(const RunningGuards&) = delete;

    /// The guards running now; none where /proc cannot be read.
    std::vector<MemoryGuard> find();

private:
    std::string root_;
    DIR* proc_;
};
