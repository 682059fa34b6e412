// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as /proc/zoneinfo: a per-CPU list's "count:" line more, or a zone's "low" line more,
// adds its pages, without wrapping past the largest count, and nothing else in the text takes
// any away.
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
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const auto addsUp = [&](std::uint64_t (*sum)(std::string_view), const char* key) {
        const std::uint64_t before = sum(text);
        const std::uint64_t after =
            sum(text + "\n   " + key + "   " + std::to_string(added) + "\n");
        return after == (before > most - added ? most : before + added);
    };
    if (!addsUp(perCpuListPages, "count:") || !addsUp(lowWatermarkPages, "low")) {
        std::abort();
    }
    return 0;
}
