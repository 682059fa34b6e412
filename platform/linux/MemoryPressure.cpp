// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryPressure.h"

#include <algorithm>
#include <charconv>

#include "SafetyMargins.h"
#include "TextFields.h"

namespace {

// The figure `name` ("avg10=", "avg60=") of the line `kind`:
// "full avg10=1.23 avg60=0.50 avg300=0.10 total=12345".
std::optional<double> pressureFigure(std::string_view text, std::string_view kind,
                                     std::string_view name) {
    for (const std::string_view line : split(text, '\n')) {
        const auto fields = words(line);
        // Only the line whose first word is the kind counts. The first field of the matching line
        // is the kind itself, which never starts with the figure's name.
        if (fields.empty() || fields[0] != kind) {
            continue;
        }
        for (const std::string_view field : fields) {
            if (!field.starts_with(name)) {
                continue;
            }
            const std::string_view value = field.substr(name.size());
            double percent = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), percent);
            // The whole value must be a number, so "avg10=1.23" gives 1.23 while a field with
            // trailing text is passed over.
            if (error == std::errc{} && end == value.data() + value.size()) {
                return percent;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> pressureAvg10(std::string_view text, std::string_view kind) {
    return pressureFigure(text, kind, "avg10=");
}

std::optional<FullPressure> fullPressure(std::string_view text) {
    const auto avg10 = pressureFigure(text, "full", "avg10=");
    const auto avg60 = pressureFigure(text, "full", "avg60=");
    // Both averages are needed, or the sample counts as none.
    if (!avg10 || !avg60) {
        return std::nullopt;
    }
    return FullPressure{.avg10 = *avg10, .avg60 = *avg60};
}

std::optional<FullPressure> higher(std::optional<FullPressure> a, std::optional<FullPressure> b) {
    if (!a || !b) {
        // A missing sample leaves the other as it is. With both present, each average is the
        // higher of the two, possibly from different samples.
        return a ? a : b;
    }
    return FullPressure{.avg10 = std::max(a->avg10, b->avg10),
                        .avg60 = std::max(a->avg60, b->avg60)};
}

PressureWatch::PressureWatch(const std::vector<MemoryGuard>& guards) {
    for (const MemoryGuard& guard : guards) {
        if (guard.pressure) {
            // The limit starts at the margins' caps on the first guard with a rule. Each such
            // guard can only lower it, as its percent scaled by the margins' share and its
            // duration through margins::of. With no such guard, limit_ stays empty and pressure
            // never counts as high.
            PressureRule& limit =
                limit_ ? *limit_
                       : limit_.emplace(PressureRule{.percent = margins::pressurePercentAtMost,
                                                     .duration = margins::pressureTimeAtMost});
            const margins::Share line = margins::pressureLineOfGuard;
            limit.percent =
                std::min(limit.percent, guard.pressure->percent * static_cast<double>(line.parts) /
                                            static_cast<double>(line.whole));
            limit.duration = std::min(
                limit.duration, std::chrono::milliseconds(margins::of(
                                    margins::pressureTimeOfGuard,
                                    static_cast<std::uint64_t>(guard.pressure->duration.count()))));
        }
    }
}

bool PressureWatch::highAlready(std::optional<FullPressure> sample) const {
    // Either average at or above the limit counts here, unlike tooHighTooLong, which starts its
    // timer on avg10 alone.
    return limit_ && sample && std::max(sample->avg10, sample->avg60) >= limit_->percent;
}

bool PressureWatch::tooHighTooLong(std::optional<FullPressure> sample, Clock::time_point now) {
    if (!limit_ || !sample || sample->avg10 <= limit_->percent) {
        // A sample at or below the limit, or no sample, restarts the count.
        highSince_.reset();
        samplesTaken_ = true;
        return false;
    }
    if (!highSince_) {
        // Only the very first sample can be backdated: when its avg60 is already above the limit,
        // pressure is taken as high for the whole duration. Example: with 20 s and both averages
        // high at the first look, highSince_ becomes now − 20 s, and this returns true at once.
        const bool before = !samplesTaken_ && sample->avg60 > limit_->percent;
        highSince_ = before ? now - limit_->duration : now;
    }
    samplesTaken_ = true;
    return now - *highSince_ >= limit_->duration;
}
