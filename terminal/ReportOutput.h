// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include "ReportFile.h"

/// Writes one report to standard output, or where `path` is given, to that file as
/// writeReportFile() does. Where it fails, says why on standard error.
ReportFileResult::End writeReport(const QByteArray& report, const QString& path = {},
                                  ReaderExpected reader = ReaderExpected::MayCome);
