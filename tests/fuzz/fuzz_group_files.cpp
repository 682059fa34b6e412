// SPDX-License-Identifier: GPL-3.0-or-later
// Any texts as a v2 group's files (split at NULs: memory.max, memory.high, memory.current,
// memory.stat, memory.swap.max, memory.swap.current), written into a group folder: the room
// found is never more than the limit found, and a group that allows nothing allows nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MemoryControlGroup.h"

namespace {

// Made once, taken away when the fuzzer ends.
char groupFolderName[] = "/tmp/fuzz-group-XXXXXX";

const std::string& groupFolder() {
    static const std::string folder = [] {
        if (::mkdtemp(groupFolderName) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(groupFolderName); });
        return std::string(groupFolderName);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const char* files[] = {"memory.max",  "memory.high",     "memory.current",
                           "memory.stat", "memory.swap.max", "memory.swap.current"};
    std::size_t start = 0;
    for (const char* file : files) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        std::ofstream(groupFolder() + "/" + file, std::ios::trunc)
            << input.substr(std::min(start, input.size()), end - std::min(start, input.size()));
        start = end + 1;
    }
    const std::vector<MemoryControlGroup> groups{
        {.mountPoint = groupFolder(), .folder = groupFolder(), .unified = true}};
    if (const auto room = tightestMemoryGroup(groups); room && room->room > room->limit) {
        std::abort();
    }
    static_cast<void>(tightestGroupSwapRoom(groups));
    return 0;
}
