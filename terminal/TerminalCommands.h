// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "MemoryServices.h"
#include "StatusReport.h"

/// How --status reports.
struct StatusOptions {
    ReportFormat format = ReportFormat::Text;
    QString outputPath;  ///< empty: standard output
    /// Watching: a report every interval, `count` of them or until stopped.
    std::optional<std::chrono::milliseconds> interval;
    std::optional<qint64> count;
};

/// memstatus --status: the figures and what bounds "Go!" now, in the chosen format, once or
/// at every interval. Ctrl+C or SIGTERM ends a watch at once, and so does the reader of
/// standard output going away. Returns the exit status: 0, 1 when a report could not be
/// written, 130 or 143 when stopped, 141 when the reader went away.
int printStatus(MemoryServices& services, const StatusOptions& options);

/// memstatus --go MEGABYTES: the attempt of the "Go!" button, with its checks in their order
/// and its four messages, a progress bar on standard error where that is a terminal, and the
/// result or the message, as text or JSON. Ctrl+C or SIGTERM stops it at its next look around
/// and gives the region back. Returns the exit status: 0 when the memory is free afterwards, 1
/// when the reservation or commit failed or the result could not be written, 2 for what is not
/// a valid positive number, 130 or 143 when stopped.
int runAttempt(MemoryServices& services, const QString& megabytes, bool json);
