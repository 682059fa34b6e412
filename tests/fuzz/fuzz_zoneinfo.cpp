// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as /proc/zoneinfo: a per-CPU list's "count:" line more adds its pages, without
// wrapping past the largest count, and nothing else in the text takes any away.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "ZoneInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::uint32_t)) {
        return 0;
    }
    std::uint32_t added = 0;
    for (std::size_t i = 0; i < sizeof added; ++i) {
        added = added << 8 | data[i];
    }
    const std::string text(reinterpret_cast<const char*>(data) + sizeof added, size - sizeof added);
    const std::uint64_t before = perCpuListPages(text);
    const std::uint64_t after =
        perCpuListPages(text + "\n              count:   " + std::to_string(added) + "\n");
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t expected = before > most - added ? most : before + added;
    if (after != expected) {
        std::abort();
    }
    return 0;
}
