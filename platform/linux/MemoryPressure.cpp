// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryPressure.h"

#include <algorithm>
#include <charconv>

#include "TextFields.h"

std::optional<double> fullPressureAvg10(std::string_view text) {
    return pressureAvg10(text, "full");
}

std::optional<double> pressureAvg10(std::string_view text, std::string_view kind) {
    // "full avg10=1.23 avg60=0.50 avg300=0.10 total=12345"
    for (const std::string_view line : split(text, '\n')) {
        const auto fields = words(line);
        if (fields.size() < 2 || fields[0] != kind || !fields[1].starts_with("avg10=")) {
            continue;
        }
        const std::string_view value = fields[1].substr(6);
        double percent = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), percent);
        if (error == std::errc{} && end == value.data() + value.size()) {
            return percent;
        }
    }
    return std::nullopt;
}

PressureWatch::PressureWatch(const std::vector<MemoryGuard>& guards) {
    for (const MemoryGuard& guard : guards) {
        if (guard.pressure) {
            PressureRule& limit = limit_
                                      ? *limit_
                                      : limit_.emplace(PressureRule{
                                            .percent = 40, .duration = std::chrono::seconds(10)});
            limit.percent = std::min(limit.percent, guard.pressure->percent * 2 / 3);
            limit.duration = std::min(limit.duration, guard.pressure->duration / 2);
        }
    }
}

bool PressureWatch::tooHighTooLong(std::optional<double> fullAvg10, Clock::time_point now) {
    if (!limit_ || !fullAvg10 || *fullAvg10 <= limit_->percent) {
        highSince_.reset();
        return false;
    }
    if (!highSince_) {
        highSince_ = now;
    }
    return now - *highSince_ >= limit_->duration;
}
