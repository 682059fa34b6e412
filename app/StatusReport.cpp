// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusReport.h"

// Reads the granularity, the memory status and the room one after another; taken is stamped in UTC
// after all three readings.
StatusReport takeStatusReport(MemoryServices& services) {
    StatusReport report;
    report.granularity = services.systemInfo().dwAllocationGranularity;
    report.status = services.memoryStatus();
    report.room = services.room();
    report.taken = QDateTime::currentDateTimeUtc();
    return report;
}

QByteArray formatStatusReport(const StatusReport& report, ReportFormat format) {
    // Text breaks out to the call after the switch, so any value outside the three cases is also
    // written as text.
    switch (format) {
        case ReportFormat::Text:
            break;
        case ReportFormat::Json:
            return statusAsJson(report);
        case ReportFormat::OpenMetrics:
            return statusAsOpenMetrics(report);
    }
    return statusAsText(report);
}
