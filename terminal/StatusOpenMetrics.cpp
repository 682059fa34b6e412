// SPDX-License-Identifier: GPL-3.0-or-later
#include <initializer_list>
#include <optional>
#include <utility>

#include "StatusReport.h"

namespace {

/// The exposition, written family by family: each one's HELP and TYPE, then its samples.
class Exposition {
public:
    using Labels = std::initializer_list<std::pair<const char*, std::string_view>>;

    /// `help` holds no '"': OpenMetrics wants it escaped there, and the Prometheus text format
    /// that node_exporter's textfile collector reads refuses the escape.
    void family(const char* name, const char* help) {
        // Kept for every sample() that follows, so a family must be started before its samples and
        // each sample belongs to the last family started.
        name_ = name;
        // Every family is typed as a gauge, and the help text is escaped without escaping quotes.
        text_ += "# HELP " + name_ + ' ' + escaped(help, false) + "\n# TYPE " + name_ + " gauge\n";
    }
    // A label whose value is empty is dropped. Where every label is empty, the braces go too: kind
    // "memory" with empty by and line gives memstatus_go_budget_bound_info{kind="memory"} 1.
    void sample(const QByteArray& value, Labels labels = {}) {
        text_ += name_;
        QByteArray set;
        for (const auto& [label, labelValue] : labels) {
            if (!labelValue.empty()) {
                set += (set.isEmpty() ? "" : ",") + QByteArray(label) + "=\"" +
                       escaped(labelValue, true) + '"';
            }
        }
        if (!set.isEmpty()) {
            text_ += '{' + set + '}';
        }
        text_ += ' ' + value + '\n';
    }
    // Bytes are written as a plain decimal integer, with no exponent and no grouping.
    void sample(std::uint64_t bytes, Labels labels = {}) {
        sample(QByteArray::number(static_cast<qulonglong>(bytes)), labels);
    }
    /// A family with one sample, where the system has the figure.
    void gauge(const char* name, const char* help, std::optional<std::uint64_t> bytes) {
        // A missing figure leaves out the whole family, HELP and TYPE lines included, not just its
        // sample.
        if (bytes) {
            family(name, help);
            sample(*bytes);
        }
    }
    // The closing "# EOF" is added to a copy, so text_ itself never holds it.
    QByteArray text() const { return text_ + "# EOF\n"; }

private:
    // Backslashes and newlines are always escaped; '"' is escaped only inside label values, where
    // quote is true.
    static QByteArray escaped(std::string_view value, bool quote) {
        QByteArray text;
        for (const char c : value) {
            text += c == '\\'           ? QByteArray("\\\\")
                    : c == '"' && quote ? QByteArray("\\\"")
                    : c == '\n'         ? QByteArray("\\n")
                                        : QByteArray(1, c);
        }
        return text;
    }

    QByteArray name_;
    QByteArray text_;
};

// A share as the format wants it, from 0 to 1.
QByteArray ratio(double percent) {
    // Four decimals, fixed: a load of 37 gives "0.3700", and a pressure of 12.34 gives "0.1234".
    return QByteArray::number(percent / 100, 'f', 4);
}

}  // namespace

QByteArray statusAsOpenMetrics(const StatusReport& report) {
    const MemoryStatus& status = report.status;
    const MemoryRoom& room = report.room;
    Exposition out;
    out.family("memstatus_memory_load_ratio",
               "Share of physical memory that programs hold and the system could not have "
               "without swapping.");
    // dwMemoryLoad is a percentage like the window's first row, written here as a share of 1.
    out.sample(ratio(status.dwMemoryLoad));
    out.gauge("memstatus_memory_total_bytes", "Physical memory that the system manages.",
              status.dwTotalPhys);
    // The same figure is described differently on Linux and elsewhere, because what it counts
    // differs there.
    out.gauge("memstatus_memory_free_bytes",
              room.linuxFigures ? "Physical memory that nothing uses, not even cache."
                                : "Physical memory available at once: free pages and the standby "
                                  "list, cache that the system drops when asked.",
              status.dwAvailPhys);
    out.gauge("memstatus_memory_available_bytes",
              "Memory that programs can still have without the system swapping.", room.available);
    // Swap by backing is written only on Linux, as two families that each have a disk and a zram
    // sample.
    if (room.linuxFigures) {
        out.family("memstatus_swap_size_bytes", "Swap space, by what backs it.");
        out.sample(room.diskSwapTotal, {{"backing", "disk"}});
        out.sample(room.memorySwapTotal, {{"backing", "zram"}});
        out.family("memstatus_swap_free_bytes", "Swap space not in use, by what backs it.");
        out.sample(room.diskSwapFree, {{"backing", "disk"}});
        out.sample(room.memorySwapFree, {{"backing", "zram"}});
    }
    out.gauge("memstatus_zswap_pool_bytes", "Memory that zswap's compressed pool takes.",
              room.zswapPool);
    // Pressure is written only where both averages are known, so the family never has a lone
    // "some" or "full".
    if (room.pressureSomeAvg10 && room.pressureFullAvg10) {
        out.family("memstatus_memory_pressure_avg10_ratio",
                   "Share of the last 10 seconds in which some or all tasks waited for memory.");
        out.sample(ratio(*room.pressureSomeAvg10), {{"kind", "some"}});
        out.sample(ratio(*room.pressureFullAvg10), {{"kind", "full"}});
    }
    out.gauge("memstatus_go_budget_bytes",
              "The most that Go! would make the system find now without harm.", room.budget);
    out.family("memstatus_go_budget_bound_info",
               "What holds Go! where it is: kind, the group's setting or the guard, its line "
               "(on Windows, what a commit leaves of the commit limit).");
    // Always written, with value 1; what it reports lies in its labels, and empty ones are dropped
    // by sample().
    out.sample(QByteArray("1"), {{"kind", budgetBoundKind(room.bound.kind)},
                                 {"by", room.bound.by},
                                 {"line", room.bound.line}});
    out.gauge("memstatus_control_group_limit_bytes",
              "The tightest memory control group's limit over this program.", room.groupLimit);
    out.gauge("memstatus_control_group_room_bytes", "What that control group still allows.",
              room.groupRoom);
    out.gauge("memstatus_commit_limit_bytes",
              "The most memory that the system promises (Windows; Linux under strict "
              "overcommit).",
              room.commitLimit);
    out.gauge("memstatus_commit_headroom_bytes", "What the system can still promise.",
              room.commitHeadroom);
    out.gauge("memstatus_commit_charge_bytes", "What the system has promised (Windows).",
              room.commitCharge);
    out.gauge("memstatus_system_cache_bytes", "Memory that the system's file cache holds.",
              room.systemCache);
    // Written only where the guards could not be seen, with the reason as a label.
    if (room.guardsOutOfSight) {
        out.family("memstatus_guards_out_of_sight_info",
                   "The machine's memory guards are out of sight; earlyoom's lines are assumed.");
        out.sample(QByteArray("1"), {{"reason", *room.guardsOutOfSight}});
    }
    return out.text();
}
