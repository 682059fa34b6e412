// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommitBudget.h"

#include <algorithm>
#include <utility>

#include "SafetyMargins.h"

namespace {

// Subtraction that stops at zero instead of wrapping. Example: less(5, 8) = 0.
std::uint64_t less(std::uint64_t amount, std::uint64_t taken) {
    return amount > taken ? amount - taken : 0;
}

// What swap can take out of memory for this process.
std::uint64_t swapRoom(const BudgetFigures& figures) {
    std::uint64_t room = figures.swaps.diskFree;
    if (figures.groupSwapRoom) {
        room = std::min(room, *figures.groupSwapRoom);
    }
    if (figures.zswapMaxPoolPercent) {
        // Pages on their way to disk first fill zswap's pool, which lives in memory: until it
        // is full, swapping out a page that does not compress frees nothing.
        const std::uint64_t poolLimit = figures.info.memTotal / 100 * *figures.zswapMaxPoolPercent;
        room = less(room, less(poolLimit, figures.info.zswap));
    }
    return room;
}

}  // namespace

std::optional<std::uint64_t> commitHeadroom(const BudgetFigures& figures) {
    // With no strict overcommit there is no headroom, so commitBudget adds no commit-limit bound.
    if (!figures.strictOvercommit) {
        return std::nullopt;
    }
    return less(figures.info.commitLimit, figures.info.committedAs);
}

CommitBudget commitBudget(const BudgetFigures& figures, const std::vector<MemoryGuard>& guards) {
    const MemInfo& info = figures.info;
    const std::uint64_t swap = swapRoom(figures);
    const std::uint64_t systemReserve =
        margins::of(figures.writing ? margins::systemReserveWhileWriting : margins::systemReserve,
                    info.memTotal);
    // Before writing, an eighth of swap is held back for pages in flight (800 offers 700); while
    // writing, all of it counts.
    const std::uint64_t swapOffered =
        figures.writing ? swap : swap - margins::of(margins::swapRoomInFlight, swap);
    // Only while writing: the free pages on the per-CPU lists, capped at the larger of 1% of
    // memTotal and the low watermarks.
    const std::uint64_t perCpuListCredit =
        figures.writing
            ? std::min(figures.perCpuListFree,
                       std::max(margins::of(margins::perCpuListCreditAtMost, info.memTotal),
                                figures.lowWatermarks))
            : 0;
    const std::uint64_t available =
        less(info.memAvailable, figures.othersProtectedCache) + perCpuListCredit;
    // Each later bound replaces the budget only when strictly smaller, so the tightest limit and
    // its kind win. On a tie, the earlier one stays, in the order memory, guards, commit limit,
    // group.
    CommitBudget budget{.bytes = less(available + swapOffered, systemReserve), .bound = {}};
    const auto bound = [&budget](std::uint64_t bytes, BudgetBound by) {
        if (bytes < budget.bytes) {
            budget = {.bytes = bytes, .bound = std::move(by)};
        }
    };
    for (const MemoryGuard& guard : guards) {
        bound(less(guardRoom(guard, info, swap), systemReserve),
              {.kind = guard.assumed ? BudgetBound::Kind::AssumedGuard : BudgetBound::Kind::Guard,
               .by = guard.name,
               .line = guard.line});
    }
    if (const auto headroom = commitHeadroom(figures)) {
        // Keeps back whichever is larger, the system reserve or 256 MiB.
        bound(less(*headroom, std::max(systemReserve, margins::commitReserveAtLeast)),
              {.kind = BudgetBound::Kind::CommitLimit, .by = {}, .line = {}});
    }
    if (figures.group) {
        const std::uint64_t allowed = less(figures.group->room, groupReserve(figures.group->limit));
        // Dividing first rounds allowed down to whole 513-byte parts. Example: 5130 gives 10 × 512
        // = 5120.
        bound(allowed / margins::regionOfGroupRoom.whole * margins::regionOfGroupRoom.parts,
              {.kind = BudgetBound::Kind::ControlGroup, .by = figures.group->setting, .line = {}});
    }
    return budget;
}
