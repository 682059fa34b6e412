// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusReport.h"

// The three reads happen one after another, and the time is taken only after all of them, so it
// marks the end of the look.
StatusReport takeStatusReport(MemoryServices& services) {
    StatusReport report;
    report.granularity = services.systemInfo().dwAllocationGranularity;
    report.status = services.memoryStatus();
    report.room = services.room();
    report.taken = QDateTime::currentDateTimeUtc();
    return report;
}

QByteArray formatStatusReport(const StatusReport& report, ReportFormat format) {
    switch (format) {
        // Text breaks out to the call after the switch, which also catches a value outside the
        // enumeration.
        case ReportFormat::Text:
            break;
        case ReportFormat::Json:
            return statusAsJson(report);
        case ReportFormat::OpenMetrics:
            return statusAsOpenMetrics(report);
    }
    return statusAsText(report);
}

// These words are the stable values used as JSON "kind" and as the OpenMetrics label; an unknown
// kind gives an empty string.
const char* budgetBoundKind(BudgetBound::Kind kind) {
    switch (kind) {
        case BudgetBound::Kind::Memory:
            return "memory";
        case BudgetBound::Kind::ControlGroup:
            return "controlGroup";
        case BudgetBound::Kind::Guard:
            return "guard";
        case BudgetBound::Kind::AssumedGuard:
            return "assumedGuard";
        case BudgetBound::Kind::CommitLimit:
            return "commitLimit";
    }
    return "";
}
