// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

/// The free pages parked on the kernel's per-CPU lists, from the text of /proc/zoneinfo (each
/// list's "count:"): MemFree leaves them out, yet the kernel hands them out before it kills.
std::uint64_t perCpuListPages(std::string_view zoneInfo);
