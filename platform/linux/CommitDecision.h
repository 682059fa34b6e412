// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommitBudget.h"
#include "MemoryControlGroup.h"
#include "MemoryPressure.h"
#include "ProcFile.h"
#include "Surroundings.h"

/// Whether the machine lets the region be had: the budget at the commit, and the looks at the
/// room while it is written.
class CommitDecision {
public:
    /// `root` as the services have it; `groups`, this process's, outliving the decision;
    /// `betweenLooks` passes the time between two looks at the room.
    CommitDecision(const std::string& root, std::uint64_t pageSize,
                   const std::vector<MemoryControlGroup>& groups,
                   std::function<void()> betweenLooks);

    /// What a commit's budget is made of, read now.
    BudgetFigures figures(const Surroundings& surroundings);

    /// The machine's pressure file, read now.
    std::string_view machinePressure() { return machinePressure_.read(); }

    /// Whether disk swap is to take what memory cannot hold of `bytes`.
    bool toDiskSwap(std::uint64_t bytes);

    /// Whether a commit of `bytes` may go ahead beside `surroundings`. Linux would promise more
    /// than it has and kill someone when the writes come: what the machine, this process's
    /// group or a memory guard would not let it have now is refused up front.
    bool allowsCommit(std::uint64_t bytes, const Surroundings& surroundings, PressureWatch& watch);

    /// Whether the machine can back `bytes` more now, beside `surroundings`: before the commit,
    /// as an offer counts, or while writing. `watch` takes a sample of the pressure.
    bool roomLasts(std::uint64_t bytes, const Surroundings& surroundings, PressureWatch& watch,
                   bool writing);

private:
    /// Pressure on the machine, on this process's v2 group and every group above it, and on
    /// the groups a guard watches: the highest counts.
    std::optional<FullPressure> fullPressure(const Surroundings& surroundings);

    const std::vector<MemoryControlGroup>& groups_;
    std::function<void()> betweenLooks_;
    std::uint64_t pageSize_;
    ProcFile memInfo_;
    ProcFile swaps_;
    ProcFile zswapEnabled_;
    ProcFile zswapMaxPoolPercent_;
    ProcFile machinePressure_;
    ProcFile zoneInfo_;
    ProcFile overcommitMemory_;
    /// This process's v2 group and each above it: a guard may watch any of them.
    std::vector<std::unique_ptr<ProcFile>> groupPressures_;
};
