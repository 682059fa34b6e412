// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryGuard.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "TextFields.h"

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// A decimal number at the start of `text`, and what follows it.
std::optional<std::pair<double, std::string_view>> leadingNumber(std::string_view text) {
    double value = 0;
    // std::from_chars takes no leading blanks or plus sign, so callers trim first where a value
    // may start with spaces. A negative number is refused here. "5 %" gives 5 with " %" left over,
    // and "20s" gives 20 with "s".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || value < 0) {
        return std::nullopt;
    }
    return std::pair(value, text.substr(end - text.data()));
}

// An option's value "TERM[,KILL]": the first part counts, the kill line lying below it.
std::optional<double> termValue(std::string_view value) {
    // Only the part before the first comma is read, and the number must fill that part exactly. So
    // "10,5" gives 10, while "10x" or an empty value gives nothing.
    const auto number = leadingNumber(split(value, ',')[0]);
    return number && number->second.empty() ? std::optional(number->first) : std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    // start was found, so find_last_not_of cannot return npos here. An all-blank text returns an
    // empty view above.
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// A setting's number as a whole count, held to what the type holds: a number too large for it,
// below nothing or not a number at all must not overflow the conversion.
template <typename Whole>
Whole wholeWithin(double value) {
    // The negated comparison also catches NaN, since every comparison with NaN is false. Zero and
    // negatives go the same way.
    if (!(value > 0)) {
        return 0;
    }
    constexpr Whole most = std::numeric_limits<Whole>::max();
    // The maximum is compared as a double, which rounds it up to the next power of two. Any value
    // at or above it is held to the maximum, because converting such a double to the integer type
    // would be undefined.
    return value >= static_cast<double>(most) ? most : static_cast<Whole>(value);
}

// "5 %" or "500 M", as nohang writes its thresholds.
std::optional<GuardFloor> nohangFloor(std::string_view value) {
    // nohang puts blanks between number and unit, so both the value and the remaining unit are
    // trimmed. "500 M" gives 500 × 1048576 = 524288000 bytes. Any other unit gives nothing, and
    // the caller then falls back to its default.
    const auto number = leadingNumber(trimmed(value));
    if (!number) {
        return std::nullopt;
    }
    const std::string_view unit = trimmed(number->second);
    if (unit == "%") {
        return GuardFloor{.percent = number->first, .bytes = std::nullopt};
    }
    if (unit == "M") {
        return GuardFloor{.percent = std::nullopt,
                          .bytes = wholeWithin<std::uint64_t>(number->first * MiB)};
    }
    return std::nullopt;
}

// systemd's percentages: "90%", "900‰" or "9000‱".
std::optional<double> systemdPercent(std::string_view value) {
    // No trimming here: the sign must follow the number directly, and a bare number gives nothing.
    // "900‰" gives 90 and "9000‱" gives 90.
    const auto number = leadingNumber(value);
    if (!number) {
        return std::nullopt;
    }
    if (number->second == "%") {
        return number->first;
    }
    if (number->second == "\u2030") {
        return number->first / 10;
    }
    if (number->second == "\u2031") {
        return number->first / 100;
    }
    return std::nullopt;
}

// One part of a systemd time span: "30s", "1min", "500ms", "20" (seconds).
std::optional<std::chrono::milliseconds> systemdDurationPart(std::string_view value) {
    const auto number = leadingNumber(value);
    if (!number) {
        return std::nullopt;
    }
    const struct {
        std::string_view unit;
        double milliseconds;
    } units[] = {{"", 1000}, {"s", 1000}, {"sec", 1000}, {"ms", 1}, {"m", 60000}, {"min", 60000}};
    for (const auto& [unit, milliseconds] : units) {
        // The remaining unit must equal a table entry exactly, so "1min" is not taken as "m" with
        // a stray "in". The empty unit makes a bare number mean seconds. "1min" gives 60000 ms,
        // "1.5s" gives 1500 ms, and an unlisted unit such as "h" gives nothing.
        if (trimmed(number->second) == unit) {
            return std::chrono::milliseconds(
                wholeWithin<std::chrono::milliseconds::rep>(number->first * milliseconds));
        }
    }
    return std::nullopt;
}

// systemd's time spans as oomd's settings and dump give them: "20s", "1min 30s".
std::optional<std::chrono::milliseconds> systemdDuration(std::string_view value) {
    // Every part must read, or the whole span gives nothing. "1min 30s" gives 60000 + 30000 =
    // 90000 ms. A blank value has no parts and also gives nothing.
    const auto parts = words(value);
    std::chrono::milliseconds sum{};
    for (const std::string_view part : parts) {
        const auto duration = systemdDurationPart(part);
        if (!duration) {
            return std::nullopt;
        }
        // The sum is held at the largest count instead of overflowing.
        sum = *duration > std::chrono::milliseconds::max() - sum ? std::chrono::milliseconds::max()
                                                                 : sum + *duration;
    }
    return parts.empty() ? std::nullopt : std::optional(sum);
}

// "key = value" lines, the last one of each key counting; `section` limits them to one
// "[section]" where given.
std::optional<std::string_view> setting(std::string_view text, std::string_view key,
                                        std::string_view section = {}) {
    std::optional<std::string_view> found;
    std::string_view current;
    // Lines before any "[section]" heading have an empty current section, so they match only when
    // no section is asked for. A later line of the same key replaces an earlier one, so drop-ins
    // read after the main file win. Lines without '=' are skipped.
    for (const std::string_view line : split(text, '\n')) {
        const std::string_view content = trimmed(line);
        if (content.starts_with('[') && content.ends_with(']')) {
            current = content.substr(1, content.size() - 2);
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals != std::string_view::npos && trimmed(content.substr(0, equals)) == key &&
            current == section) {
            found = trimmed(content.substr(equals + 1));
        }
    }
    return found;
}

}  // namespace

std::uint64_t GuardFloor::of(std::uint64_t total) const {
    std::optional<std::uint64_t> line = bytes;
    if (percent) {
        // A share beyond 100% in a guard's settings is a line at the whole figure.
        const std::uint64_t share =
            *percent >= 100
                ? total
                : wholeWithin<std::uint64_t>(static_cast<double>(total) * *percent / 100);
        // A share alone is its own line, because value_or gives the share back. With both figures
        // the lower counts. Example: total 8 GiB, 10% and 512 MiB: the share is about 819 MiB, so
        // the line is 512 MiB.
        line = std::min(line.value_or(share), share);
    }
    // Neither figure given makes the line zero.
    return line.value_or(0);
}

std::string GuardFloor::text() const {
    const auto number = [](double value) {
        // The shortest form that reads back the same, whatever the locale: "10", "2.5".
        std::array<char, 32> digits{};
        // 32 characters hold any double in its shortest round-trip form, so to_chars cannot run
        // out of room.
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        return std::string(digits.data(), end);
    };
    const std::string share = percent ? number(*percent) + "%" : "";
    // Bytes are shown in whole MiB, rounded down. 1048576 KiB reads "1024 MiB", while anything
    // under 1 MiB reads "0 MiB".
    const std::string amount = bytes ? std::to_string(*bytes / MiB) + " MiB" : "";
    return share.empty() || amount.empty() ? share + amount : share + " or " + amount;
}

MemoryGuard earlyoomGuard(const std::vector<std::string_view>& arguments) {
    std::optional<double> memPercent;
    std::optional<double> swapPercent;
    std::optional<double> memKiB;
    std::optional<double> swapKiB;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument.starts_with("--")) {
            // The long options that take a value as the next argument.
            if (argument == "--prefer" || argument == "--avoid" || argument == "--ignore") {
                // Skipping the value of these options keeps it from being read as a short option
                // group. A long option written with '=' is one argument and needs no skip.
                ++i;
            }
            continue;
        }
        if (!argument.starts_with('-')) {
            continue;
        }
        // Short options may come together ("-dm 5"); one that takes a value ends the group,
        // which holds the value or leaves it to the next argument.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char option = argument[at];
            // -N and -r take a value too, which is consumed here but not kept. Other letters are
            // taken as flags without values and passed over, so in "-dm 5" the 'd' is skipped and
            // 'm' takes "5".
            if (std::string_view("msMSNr").find(option) == std::string_view::npos) {
                continue;
            }
            std::string_view value = argument.substr(at + 1);
            // With nothing left in the group and no argument after it, the value stays empty and
            // the figure becomes nothing. An unreadable value likewise clears what an earlier
            // occurrence set, and the last occurrence wins.
            if (value.empty() && i + 1 < arguments.size()) {
                value = arguments[++i];
            }
            const std::optional<double> number = termValue(value);
            switch (option) {
                case 'm':
                    memPercent = number;
                    break;
                case 's':
                    swapPercent = number;
                    break;
                case 'M':
                    memKiB = number;
                    break;
                case 'S':
                    swapKiB = number;
                    break;
                default:
                    break;
            }
            break;
        }
    }
    // An amount keeps any share given with it, and of() then takes the lower of the two. With
    // neither, the line falls back to 10% of the total. An amount alone gives a line in bytes
    // only.
    const auto floor = [](std::optional<double> percent, std::optional<double> kib) {
        GuardFloor line{.percent = percent, .bytes = std::nullopt};
        if (kib) {
            line.bytes = wholeWithin<std::uint64_t>(*kib * KiB);
        } else if (!percent) {
            line.percent = 10;
        }
        return line;
    };
    const GuardFloor memoryLine = floor(memPercent, memKiB);
    return {.name = "earlyoom",
            .line = memoryLine.text(),
            .assumed = false,
            .memAvailable = memoryLine,
            .swapFree = floor(swapPercent, swapKiB),
            .actsWithoutSwap = true,
            .swapLineHoldsBack = true,
            .pressure = std::nullopt,
            .pressureGroups = {}};
}

MemoryGuard nohangGuard(std::string_view config) {
    // A missing key or an unreadable value gives the default share.
    const auto floor = [config](std::string_view key, double byDefault) {
        const auto value = setting(config, key);
        const auto line = value ? nohangFloor(*value) : std::nullopt;
        return line.value_or(GuardFloor{.percent = byDefault, .bytes = std::nullopt});
    };
    // Its pressure rule needs available memory at the soft line too, whatever pressure it
    // reads where (psi_metrics, psi_path) and for how long: kept above that line, the rule
    // cannot act, however high the pressure of a region's writes.
    const GuardFloor memoryLine = floor("soft_threshold_min_mem", 5);
    return {.name = "nohang",
            .line = memoryLine.text(),
            .assumed = false,
            .memAvailable = memoryLine,
            .swapFree = floor("soft_threshold_min_swap", 10),
            .actsWithoutSwap = true,
            .swapLineHoldsBack = setting(config, "psi_checking_enabled") != "True",
            .pressure = std::nullopt,
            .pressureGroups = {}};
}

MemoryGuard oomdGuard(std::string_view config) {
    const auto percentSetting = [config](std::string_view key, double byDefault) {
        // Only keys under "[OOM]" count. An unreadable percentage gives the default, like a
        // missing one.
        const auto value = setting(config, key, "OOM");
        return value ? systemdPercent(*value).value_or(byDefault) : byDefault;
    };
    // The clamp keeps 100 − usedLimit within 0 to 100. With 90% used, the lines are 10% of memory
    // available and 10% of swap free.
    const double usedLimit = std::clamp(percentSetting("SwapUsedLimit", 90), 0.0, 100.0);
    const auto duration = setting(config, "DefaultMemoryPressureDurationSec", "OOM");
    // One floor serves both memory and swap, since both must be used beyond the limit before the
    // guard acts.
    const GuardFloor unused{.percent = 100 - usedLimit, .bytes = std::nullopt};
    GuardFloor used{.percent = usedLimit, .bytes = std::nullopt};
    return {.name = "systemd-oomd",
            .line = used.text() + " used",
            .assumed = false,
            .memAvailable = unused,
            .swapFree = unused,
            .actsWithoutSwap = false,
            .swapLineHoldsBack = true,
            .pressure =
                PressureRule{
                    .percent = percentSetting("DefaultMemoryPressureLimit", 60),
                    .duration = (duration ? systemdDuration(*duration) : std::nullopt)
                                    .value_or(std::chrono::seconds(30)),
                },
            .pressureGroups = {}};
}

void applyOomdDump(MemoryGuard& oomd, std::string_view dump) {
    // "Name: value", indented by tabs below the heading of a list.
    const auto value = [](std::string_view line, std::string_view name) {
        const std::string_view content = trimmed(line);
        return content.starts_with(name) ? std::optional(trimmed(content.substr(name.size())))
                                         : std::nullopt;
    };
    std::optional<std::chrono::milliseconds> defaultDuration;
    bool listSeen = false;
    bool inList = false;
    struct Watched {
        std::string path;
        std::optional<double> percent;
        std::optional<std::chrono::milliseconds> duration;
    };
    std::vector<Watched> watched;
    for (const std::string_view line : split(dump, '\n')) {
        // Checked first, so this line counts wherever it stands in the dump, even unindented, and
        // it never ends the list.
        if (const auto duration = value(line, "Default Memory Pressure Duration:")) {
            defaultDuration = systemdDuration(*duration);
        } else if (!line.starts_with('\t') && !trimmed(line).empty()) {
            inList = trimmed(line) == "Memory Pressure Monitored CGroups:";
            listSeen |= inList;
        } else if (!inList) {
            continue;
        } else if (const auto path = value(line, "Path:")) {
            watched.push_back({.path = std::string(*path), .percent = {}, .duration = {}});
        } else if (watched.empty()) {
            // Limit or duration lines before the first "Path:" belong to no group and are dropped.
            continue;
        } else if (const auto limit = value(line, "Memory Pressure Limit:")) {
            watched.back().percent = systemdPercent(*limit);
        } else if (const auto duration = value(line, "Memory Pressure Duration:")) {
            watched.back().duration = systemdDuration(*duration);
        }
    }
    // Without the list heading, oomd keeps the rule its settings gave.
    if (!listSeen) {
        return;  // not a dump of systemd-oomd's
    }
    std::optional<PressureRule> rule;
    std::vector<std::string> groups;
    for (Watched& group : watched) {
        const auto duration = group.duration ? group.duration : defaultDuration;
        if (!group.percent || !duration) {
            // Returning here, before anything is assigned, leaves oomd entirely unchanged.
            return;  // a group watched by a rule this cannot read: the settings' rule holds
        }
        // Percent and duration are each the least among the groups, possibly from different
        // groups. Groups at 60%/30 s and 50%/1 min give 50%/30 s.
        rule =
            PressureRule{.percent = rule ? std::min(rule->percent, *group.percent) : *group.percent,
                         .duration = rule ? std::min(rule->duration, *duration) : *duration};
        groups.push_back(std::move(group.path));
    }
    // A list with no groups clears the rule and the groups.
    oomd.pressure = rule;
    oomd.pressureGroups = std::move(groups);
}

std::vector<MemoryGuard> guardsAssumedOutOfSight() {
    // earlyoom with no arguments takes 10% of memory and 10% of swap. The oomd text keeps
    // SwapUsedLimit at its 90% default.
    std::vector<MemoryGuard> assumed{
        earlyoomGuard({}),
        oomdGuard("[OOM]\nDefaultMemoryPressureLimit=50%\nDefaultMemoryPressureDurationSec=20s\n")};
    for (MemoryGuard& guard : assumed) {
        // Both builders set assumed to false, so it is set only afterwards.
        guard.assumed = true;
    }
    return assumed;
}

std::uint64_t guardRoom(const MemoryGuard& guard, const MemInfo& info, std::uint64_t swapRoom) {
    // A guard that judges the share of swap used never acts without swap, so it sets no bound
    // here.
    if (!guard.actsWithoutSwap && info.swapTotal == 0) {
        return UINT64_MAX;
    }
    const std::uint64_t memLine = guard.memAvailable.of(info.memTotal);
    const std::uint64_t swapLine = guard.swapFree.of(info.swapTotal);
    const std::uint64_t beyondSwapLine =
        guard.swapLineHoldsBack && swapRoom > swapLine ? swapRoom - swapLine : 0;
    const std::uint64_t obtainable = info.memAvailable + beyondSwapLine;
    // Example: 16 GiB of memory and earlyoom's 10% give a 1.6 GiB line. With 4 GiB available, an 8
    // GiB swap total (0.8 GiB line) and 2 GiB of swap room, 1.2 GiB is added. That makes 5.2 GiB
    // obtainable and 3.6 GiB of room.
    return obtainable > memLine ? obtainable - memLine : 0;
}
