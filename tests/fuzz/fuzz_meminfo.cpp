// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as /proc/meminfo: each figure is that of the last line named for it, a run of
// digits after the colon and spaces, in kB where " kB" follows; 0 where it does not parse or
// does not fit in 64 bits. The share in use is never above 100%.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "MemInfo.h"

namespace {

// The grammar, read independently of the parser.
std::uint64_t spelled(std::string_view text, std::string_view name) {
    std::optional<std::string_view> value;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && line.substr(0, colon) == name) {
            value = line.substr(colon + 1);
        }
        start = end + 1;
    }
    if (!value) {
        return 0;
    }
    std::size_t i = 0;
    while (i < value->size() && (*value)[i] == ' ') {
        ++i;
    }
    const std::size_t first = i;
    std::uint64_t amount = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        const std::uint64_t digit = std::uint64_t((*value)[i] - '0');
        if (amount > (most - digit) / 10) {
            return 0;
        }
        amount = amount * 10 + digit;
    }
    if (i == first) {
        return 0;
    }
    if (value->substr(i).starts_with(" kB")) {
        return amount > most / 1024 ? 0 : amount * 1024;
    }
    return amount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MemInfo info = parseMemInfo(text);
    const struct {
        std::string_view name;
        std::uint64_t value;
    } figures[] = {
        {"MemTotal", info.memTotal},         {"MemFree", info.memFree},
        {"MemAvailable", info.memAvailable}, {"SwapTotal", info.swapTotal},
        {"SwapFree", info.swapFree},         {"Zswap", info.zswap},
        {"CommitLimit", info.commitLimit},   {"Committed_AS", info.committedAs},
    };
    for (const auto& [name, value] : figures) {
        if (value != spelled(text, name)) {
            std::abort();
        }
    }
    if (memoryLoadPercent(info) > 100) {
        std::abort();
    }
    return 0;
}
