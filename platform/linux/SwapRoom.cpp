// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwapRoom.h"

#include <charconv>
#include <vector>

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    for (;;) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            return found;
        }
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(" \t");
        found.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::uint64_t diskSwapFree(std::string_view procSwaps) {
    std::uint64_t free = 0;
    while (!procSwaps.empty()) {
        const std::size_t lineEnd = procSwaps.find('\n');
        // Filename Type Size Used Priority, sizes in KiB; a space in a name is written \040.
        const auto fields = words(procSwaps.substr(0, lineEnd));
        procSwaps.remove_prefix(lineEnd == std::string_view::npos ? procSwaps.size() : lineEnd + 1);
        if (fields.size() != 5 || fields[0].starts_with("/dev/zram")) {
            continue;
        }
        const auto size = number(fields[2]);
        const auto used = number(fields[3]);
        if (size && used && *size > *used) {
            free += (*size - *used) * 1024;
        }
    }
    return free;
}

std::optional<std::uint32_t> zswapMaxPoolPercent(std::string_view enabled,
                                                 std::string_view maxPoolPercent) {
    if (!enabled.starts_with('Y')) {
        return std::nullopt;
    }
    while (maxPoolPercent.ends_with('\n')) {
        maxPoolPercent.remove_suffix(1);
    }
    // A limit that cannot be read could be any: the pool may then take all of memory.
    const auto percent = number(maxPoolPercent);
    return percent && *percent <= 100 ? static_cast<std::uint32_t>(*percent) : 100;
}
