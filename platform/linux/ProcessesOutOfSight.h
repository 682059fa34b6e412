// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Why this process may not see the machine's other processes, and so not the memory guard
/// that watches the machine, from the link /proc/self/ns/pid, the text of
/// /proc/self/mountinfo and whether a container marks the file system: "PID namespace" where
/// the process lives in one of its own, "hidepid" where /proc hides other users' processes,
/// "container" where a container's marker says so and the namespace cannot be read (an empty
/// `pidNamespace`). Nothing where it sees them all.
std::optional<std::string_view> processesOutOfSight(std::string_view pidNamespace,
                                                    std::string_view mountInfo,
                                                    bool containerMarker);

/// The same for this process, given the text of its /proc/self/mountinfo: its PID namespace,
/// and the markers of Docker, Podman, Flatpak and systemd's "container" variable, with `root`
/// standing for the root folder.
std::optional<std::string_view> processesOutOfSightHere(std::string_view mountInfo,
                                                        const std::string& root);
