// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

/// One line of /proc/self/mountinfo: which file system is mounted where.
struct Mount {
    std::string_view root;  ///< the folder of the file system that the mount shows
    std::string_view mountPoint;
    std::string_view type;          ///< "proc", "cgroup2", ...
    std::string_view superOptions;  ///< the file system's own options, separated by commas
};

/// The mounts of a mountinfo text, as views into it; malformed lines are left out.
std::vector<Mount> parseMountInfo(std::string_view mountInfo);
