// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// Writes one report to standard output, or where `path` is given, to that file as
/// writeReportFile() does. Where it cannot, says why on standard error and returns false.
bool writeReport(const QByteArray& report, const QString& path = {});
