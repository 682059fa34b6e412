// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemInfo.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// "Name:   1234 kB": the number, scaled by its unit; 0 when it does not parse.
std::uint64_t parseAmount(std::string_view value) {
    // Skips the spaces after the colon; a value that is empty or only spaces is 0.
    const std::size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return 0;
    }
    value.remove_prefix(start);
    std::uint64_t amount = 0;
    // Fails on a sign, a letter or a number past 64 bits, and then gives 0 rather than a partial
    // figure.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), amount);
    if (error != std::errc{}) {
        return 0;
    }
    const std::string_view unit(end, value.data() + value.size() - end);
    // A figure with no " kB" after it is a plain count and is returned as it stands.
    if (!unit.starts_with(" kB")) {
        return amount;
    }
    // More kB than 64 bits hold in bytes is no figure of a machine: malformed.
    return amount <= std::numeric_limits<std::uint64_t>::max() / 1024 ? amount * 1024 : 0;
}

}  // namespace

MemInfo parseMemInfo(std::string_view text) {
    MemInfo info;
    const struct {
        std::string_view name;
        std::uint64_t MemInfo::*field;
    } fields[] = {
        {"MemTotal", &MemInfo::memTotal},         {"MemFree", &MemInfo::memFree},
        {"MemAvailable", &MemInfo::memAvailable}, {"SwapTotal", &MemInfo::swapTotal},
        {"SwapFree", &MemInfo::swapFree},         {"Zswap", &MemInfo::zswap},
        {"CommitLimit", &MemInfo::commitLimit},   {"Committed_AS", &MemInfo::committedAs},
    };
    // Each line is split at its first colon and matched by exact name, so "MemFree" never takes
    // "MemFreeX". A repeated name keeps the later value, and a last line with no newline is still
    // read.
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        for (const auto& [name, field] : fields) {
            if (line.substr(0, colon) == name) {
                info.*field = parseAmount(line.substr(colon + 1));
            }
        }
    }
    return info;
}

std::uint32_t memoryLoadPercent(const MemInfo& info) {
    if (info.memTotal == 0) {
        return 0;
    }
    const std::uint64_t used = info.memTotal - std::min(info.memAvailable, info.memTotal);
    // In 128 bits: 200 times a figure near the top of 64 bits would wrap.
    using Wide = unsigned __int128;
    // Rounds half up: (200u + t) / 2t is 100u/t plus one half, rounded down. Example: 3 used of 8
    // gives (600 + 8) / 16 = 38, where 37.5 was exact.
    return static_cast<std::uint32_t>((200 * Wide{used} + info.memTotal) /
                                      (2 * Wide{info.memTotal}));
}
