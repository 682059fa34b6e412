// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunningGuards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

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
std::string oomdConfiguration() {
    std::string text = readConfiguration("/etc/systemd/oomd.conf");
    std::vector<std::filesystem::path> dropIns;
    for (const char* folder : {"/usr/lib/systemd/oomd.conf.d", "/usr/local/lib/systemd/oomd.conf.d",
                               "/run/systemd/oomd.conf.d", "/etc/systemd/oomd.conf.d"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".conf") {
                dropIns.push_back(entry.path());
            }
        }
    }
    std::ranges::stable_sort(dropIns, {}, [](const auto& path) { return path.filename(); });
    for (const auto& path : dropIns) {
        text += "\n" + readConfiguration(path.string());
    }
    return text;
}

// nohang reads the file that -c or --config names, /etc/nohang/nohang.conf without one.
std::string nohangConfiguration(const std::vector<std::string_view>& arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-c" || arguments[i] == "--config") {
            return readConfiguration(std::string(arguments[i + 1]));
        }
    }
    return readConfiguration("/etc/nohang/nohang.conf");
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<MemoryGuard> runningMemoryGuards() {
    std::vector<MemoryGuard> guards;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return guards;
    }
    while (const dirent* entry = ::readdir(proc)) {
        if (!wholeNumber(entry->d_name)) {
            continue;
        }
        const std::string folder = std::string("/proc/") + entry->d_name;
        const auto comm = words(readWholeFile((folder + "/comm").c_str()));
        const std::string name = comm.empty() ? std::string() : std::string(comm[0]);
        if (name != "earlyoom" && name != "nohang" && name != "systemd-oomd" &&
            !name.starts_with("python")) {
            continue;
        }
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
            guards.push_back(oomdGuard(oomdConfiguration()));
        } else {
            guards.push_back(nohangGuard(nohangConfiguration(arguments)));
        }
    }
    ::closedir(proc);
    return guards;
}
