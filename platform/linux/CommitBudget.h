// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "MemInfo.h"
#include "MemoryGuard.h"
#include "SwapRoom.h"

/// How much memory a commit may take now without waking the out-of-memory killer or a memory
/// guard: what the machine can still give (available memory and what swap can take out of
/// it), less 2% of the memory for the rest of the system; no more than what each running
/// guard leaves before its lines, less the same 2%; and no more than `groupRoom`, what this
/// process's memory control group still allows, where one limits it.
std::uint64_t commitBudget(const MemInfo& info, const SwapRoom& swap,
                           std::optional<std::uint64_t> groupRoom,
                           const std::vector<MemoryGuard>& guards);
