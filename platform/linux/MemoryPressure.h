// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "MemoryGuard.h"

/// The "avg10" figure of the line `kind` ("some" or "full") of a PSI memory file.
std::optional<double> pressureAvg10(std::string_view text, std::string_view kind);

/// The "full" line of a PSI memory file (/proc/pressure/memory, a v2 group's memory.pressure):
/// the share of the last ten and of the last sixty seconds, in percent, in which every task
/// waited for memory.
struct FullPressure {
    double avg10 = 0;
    double avg60 = 0;
};

/// The "full" line's figures; nothing where the text has none.
std::optional<FullPressure> fullPressure(std::string_view text);

/// The higher of two samples, figure by figure; nothing counts as no pressure.
std::optional<FullPressure> higher(std::optional<FullPressure> a, std::optional<FullPressure> b);

/// Watches memory pressure while an attempt writes and says when to back off: once PSI "full"
/// has stayed above a limit for a while. The limit lies well below the pressure rule of any
/// guard that has one, so that the attempt gives way before the guard kills. Where no guard
/// has one, it never says so: dropping a full page cache alone keeps "full" above 40% for
/// seconds, and that is the work the user asked for.
class PressureWatch {
public:
    using Clock = std::chrono::steady_clock;

    /// Beside a guard's pressure rule, 40% for 10 s, or two thirds of the tightest guard's
    /// limit for half its duration.
    explicit PressureWatch(const std::vector<MemoryGuard>& guards);

    /// Whether pressure is at or above the limit now, or has been over the last minute: an
    /// attempt that needs the kernel to reclaim memory would keep it there.
    bool highAlready(std::optional<FullPressure> sample) const;

    /// Takes one sample; true once every sample since `duration` ago has been above the
    /// limit, counting from `duration` before the first where the last minute's average is
    /// above it too: that pressure came before the watch. A missing sample (no PSI) never
    /// counts as high.
    bool tooHighTooLong(std::optional<FullPressure> sample, Clock::time_point now);

    std::optional<PressureRule> limit() const { return limit_; }

private:
    std::optional<PressureRule> limit_;
    std::optional<Clock::time_point> highSince_;
    bool samplesTaken_ = false;
};
