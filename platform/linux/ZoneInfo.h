// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

/// The free pages parked on the kernel's per-CPU lists, from the text of /proc/zoneinfo (each
/// list's "count:"): MemFree leaves them out, yet the kernel hands them out before it kills.
std::uint64_t perCpuListPages(std::string_view zoneInfo);

/// The zones' low watermarks together, in pages ("low" of each zone). By default the kernel
/// sizes its per-CPU lists from them: the lists of all CPUs hold about that much at most.
std::uint64_t lowWatermarkPages(std::string_view zoneInfo);
