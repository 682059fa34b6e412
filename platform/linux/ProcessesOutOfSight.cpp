// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessesOutOfSight.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "MountInfo.h"
#include "TextFields.h"

namespace {

// The kernel gives the machine's first PID namespace this inode number, on every boot.
constexpr std::string_view initialPidNamespace = "pid:[4026531836]";

// Whether the /proc mount that this process sees hides processes: hidepid=1, 2 or 4, or
// their names since Linux 5.8. hidepid=0 ("off") hides nothing.
bool procHidesProcesses(std::string_view mountInfo) {
    for (const Mount& mount : parseMountInfo(mountInfo)) {
        if (mount.mountPoint != "/proc" || mount.type != "proc") {
            continue;
        }
        for (const std::string_view option : split(mount.superOptions, ',')) {
            if (option.starts_with("hidepid=") && option != "hidepid=0" &&
                option != "hidepid=off") {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<std::string_view> processesOutOfSight(std::string_view pidNamespace,
                                                    std::string_view mountInfo,
                                                    bool containerMarker) {
    if (!pidNamespace.empty() && pidNamespace != initialPidNamespace) {
        return "PID namespace";
    }
    if (procHidesProcesses(mountInfo)) {
        return "hidepid";
    }
    // A marker alone proves nothing where the namespace reads as the machine's own: images
    // made for containers keep theirs when they boot as virtual machines, and a container may
    // share the host's processes.
    if (containerMarker && pidNamespace.empty()) {
        return "container";
    }
    return std::nullopt;
}

std::optional<std::string_view> processesOutOfSightHere(std::string_view mountInfo,
                                                        const std::string& root) {
    std::array<char, 64> link{};
    const ssize_t length =
        ::readlink((root + "/proc/self/ns/pid").c_str(), link.data(), link.size());
    const std::string_view pidNamespace(link.data(), length > 0 ? std::size_t(length) : 0);
    const char* container = std::getenv("container");
    const bool marker = ::access((root + "/.dockerenv").c_str(), F_OK) == 0 ||
                        ::access((root + "/run/.containerenv").c_str(), F_OK) == 0 ||
                        ::access((root + "/.flatpak-info").c_str(), F_OK) == 0 ||
                        (container != nullptr && *container != '\0');
    return processesOutOfSight(pidNamespace, mountInfo, marker);
}
