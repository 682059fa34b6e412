// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// Writes one report to standard output, or where `path` is given, to that file: written
/// beside it and renamed over it, so that a reader (node_exporter's textfile collector) never
/// sees half of one. Where it cannot, says why on standard error and returns false.
bool writeReport(const QByteArray& report, const QString& path = {});
