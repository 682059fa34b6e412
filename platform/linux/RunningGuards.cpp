// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunningGuards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "OomctlDump.h"
#include "ProcFile.h"
#include "TextFields.h"

namespace {

// A configuration file named by another program's command line: only a regular file, and
// only its start, so that a pipe or a device named there cannot hold the window up.
std::string readConfiguration(const std::string& path) {
    constexpr std::size_t mostBytes = 1024 * 1024;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), mostBytes));
        const ssize_t got = ::read(fd, text.data(), text.size());
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    return text;
}

// systemd-oomd reads oomd.conf, then its drop-ins in the order of their names, later ones
// overriding.
std::string oomdConfiguration(const std::string& root) {
    std::string text = readConfiguration(root + "/etc/systemd/oomd.conf");
    std::vector<std::filesystem::path> dropIns;
    for (const char* folder : {"/usr/lib/systemd/oomd.conf.d", "/usr/local/lib/systemd/oomd.conf.d",
                               "/run/systemd/oomd.conf.d", "/etc/systemd/oomd.conf.d"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root + folder, error)) {
            if (entry.path().extension() == ".conf") {
                dropIns.push_back(entry.path());
            }
        }
    }
    std::ranges::stable_sort(dropIns, {}, [](const auto& path) { return path.filename(); });
    for (const auto& path : dropIns) {
        text += '\n';
        text += readConfiguration(path.string());
    }
    return text;
}

// nohang reads the file that -c or --config names, /etc/nohang/nohang.conf without one.
std::string nohangConfiguration(const std::string& root,
                                const std::vector<std::string_view>& arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-c" || arguments[i] == "--config") {
            return readConfiguration(root + std::string(arguments[i + 1]));
        }
    }
    return readConfiguration(root + "/etc/nohang/nohang.conf");
}

// A process's name, from /proc/PID/comm, read into `name` without touching the heap: the scan
// runs at every commit, over every process.
std::string_view processName(const std::string& root, const char* pid, std::array<char, 64>& name) {
    std::array<char, PATH_MAX> path{};
    std::snprintf(path.data(), path.size(), "%s/proc/%s/comm", root.c_str(), pid);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = ::read(fd, name.data(), name.size());
    ::close(fd);
    std::string_view text(name.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    return text.substr(0, text.find('\n'));
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

RunningGuards::RunningGuards(std::string root)
    : root_(std::move(root)), proc_(::opendir((root_ + "/proc").c_str())) {}

RunningGuards::~RunningGuards() {
    if (proc_ != nullptr) {
        ::closedir(proc_);
    }
}

std::vector<MemoryGuard> RunningGuards::find() {
    std::vector<MemoryGuard> guards;
    if (proc_ == nullptr) {
        return guards;
    }
    ::rewinddir(proc_);
    std::array<char, 64> nameBuffer{};
    while (const dirent* entry = ::readdir(proc_)) {
        if (!wholeNumber(entry->d_name)) {
            continue;
        }
        const std::string_view name = processName(root_, entry->d_name, nameBuffer);
        if (name != "earlyoom" && name != "nohang" && name != "systemd-oomd" &&
            !name.starts_with("python")) {
            continue;
        }
        const std::string folder = root_ + "/proc/" + entry->d_name;
        const std::string commandLine = readWholeFile((folder + "/cmdline").c_str());
        std::vector<std::string_view> arguments = split(commandLine, '\0');
        if (!arguments.empty() && arguments.back().empty()) {
            arguments.pop_back();
        }
        // nohang is a script: started through its interpreter, its name is the interpreter's.
        if (name.starts_with("python") && arguments.size() > 1 &&
            baseName(arguments[1]) == "nohang") {
            arguments.erase(arguments.begin());
        } else if (name.starts_with("python")) {
            continue;
        }
        if (arguments.empty()) {
            continue;  // a kernel thread, or a process that has just ended
        }
        arguments.erase(arguments.begin());
        if (name == "earlyoom") {
            guards.push_back(earlyoomGuard(arguments));
        } else if (name == "systemd-oomd") {
            MemoryGuard oomd = oomdGuard(oomdConfiguration(root_));
            // Units may set their own limits below the settings' default: its own word counts.
            applyOomdDump(oomd, oomctlDump(root_));
            guards.push_back(std::move(oomd));
        } else {
            guards.push_back(nohangGuard(nohangConfiguration(root_, arguments)));
        }
    }
    return guards;
}
