// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "MemInfo.h"
#include "MemoryControlGroup.h"
#include "MemoryGuard.h"
#include "MemoryServices.h"
#include "SwapRoom.h"

/// What a commit's budget is made of, read at one moment.
struct BudgetFigures {
    MemInfo info;
    SwapAreas swaps;
    std::optional<std::uint32_t> zswapMaxPoolPercent;  ///< where zswap is on
    std::optional<GroupRoom> group;  ///< the tightest memory control group, where one limits
    std::optional<std::uint64_t> groupSwapRoom;  ///< what the groups still let go to swap
    /// Page cache of other control groups that their memory.min or memory.low protects: the
    /// kernel leaves it to them, though MemAvailable counts it.
    std::uint64_t othersProtectedCache = 0;
    /// vm.overcommit_memory is 2: the kernel promises no more than CommitLimit.
    bool strictOvercommit = false;
    /// The region is committed and being written: the system's reserve is half what an offer
    /// keeps, so that an ask within the offer has 1% of the memory to spare for the figures'
    /// dips while the kernel reclaims, and a real shortage still stops it 1% short.
    bool writing = false;
    /// Free pages on the kernel's per-CPU lists. They count only while writing, where the
    /// kernel's reclaim parks tens of MiB there that MemAvailable leaves out: an ask within the
    /// offer would give way short of what it was promised. An offer does without them, and a
    /// guard, which reads MemAvailable, never sees them.
    std::uint64_t perCpuListFree = 0;
    /// The zones' low watermarks together, read with the lists: what the lists hold at most
    /// by the kernel's default sizing.
    std::uint64_t lowWatermarks = 0;
};

/// What the kernel may still promise under strict overcommit, CommitLimit less Committed_AS;
/// nothing where it overcommits.
std::optional<std::uint64_t> commitHeadroom(const BudgetFigures& figures);

/// How much memory a commit may take now without waking the out-of-memory killer or a memory
/// guard: what the machine can still give (available memory that no other group protects, and
/// what disk swap can take out of it, as far as this process's group may swap), less 2% of the
/// memory for the rest of the system; no more than what each running guard leaves before its
/// lines, less the same 2%; under strict overcommit, no more than the commit headroom less a
/// reserve, so that other programs can still allocate; and no more than what this process's
/// memory control group still allows, less 2% of its limit (32 MiB at least) and the region's
/// page tables, which the group is charged for too. Where two bounds leave the same, the first
/// of these holds it.
struct CommitBudget {
    std::uint64_t bytes = 0;
    BudgetBound bound;
};
CommitBudget commitBudget(const BudgetFigures& figures, const std::vector<MemoryGuard>& guards);
