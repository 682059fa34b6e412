// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>

#include "MemoryServices.h"

/// One look at the machine for --status: the window's figures, what "Go!" would accept and
/// what holds it there, and when it was taken.
struct StatusReport {
    MemoryStatus status;
    std::int32_t granularity = 0;
    MemoryRoom room;
    QDateTime taken;  ///< UTC
};

StatusReport takeStatusReport(MemoryServices& services);

enum class ReportFormat { Text, Json, OpenMetrics };

/// The kind of bound on "Go!" as scripts read it in JSON and OpenMetrics: "memory",
/// "controlGroup", "guard", "assumedGuard", "commitLimit".
const char* budgetBoundKind(BudgetBound::Kind kind);

/// The eight rows as the window shows them (with "0" for a zero), then what the window has
/// no row for.
QByteArray statusAsText(const StatusReport& report);

/// One line of JSON: exact integers in bytes under stable keys, null where the system has no
/// such figure, and the time taken.
QByteArray statusAsJson(const StatusReport& report);

/// The Prometheus/OpenMetrics text format, as node_exporter's textfile collector reads it:
/// base units, HELP and TYPE lines, a closing "# EOF". Figures the system lacks are left out.
QByteArray statusAsOpenMetrics(const StatusReport& report);

QByteArray formatStatusReport(const StatusReport& report, ReportFormat format);
