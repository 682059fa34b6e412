// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

/// The figures of /proc/meminfo that the program uses, in bytes.
struct MemInfo {
    std::uint64_t memTotal = 0;
    std::uint64_t memFree = 0;
    std::uint64_t memAvailable = 0;
    std::uint64_t swapTotal = 0;
    std::uint64_t swapFree = 0;
    std::uint64_t zswap = 0;        ///< memory that zswap's pool takes now
    std::uint64_t commitLimit = 0;  ///< what the kernel promises at most in strict overcommit
    std::uint64_t committedAs = 0;  ///< what it has promised already
};

/// Reads the text of /proc/meminfo. A field that is missing or malformed stays 0.
MemInfo parseMemInfo(std::string_view text);

/// The share of memory in use, in percent rounded to the nearest: what cannot be had without
/// swapping, as free(1) counts "used", over MemTotal. 0 where MemTotal is unknown.
std::uint32_t memoryLoadPercent(const MemInfo& info);
