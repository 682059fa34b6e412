// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include "MemInfo.h"
#include "SwapRoom.h"

/// How much memory a commit may take now without waking the out-of-memory killer: what the
/// machine can still give (available memory and what swap can take out of it), less 2% of the
/// memory for the rest of the system, and no more than `groupRoom`, what this process's memory
/// control group still allows, where one limits it.
std::uint64_t commitBudget(const MemInfo& info, const SwapRoom& swap,
                           std::optional<std::uint64_t> groupRoom);
