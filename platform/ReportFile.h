// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// Writes `report` to the file at `path`, following a symbolic link to its target. A regular
/// file, or one not there yet, is written beside it and renamed over it, so that a reader
/// (node_exporter's textfile collector) never sees half of one; an existing file keeps its
/// owner, group and mode. What is not a regular file (a device, a FIFO, a socket) is written in
/// place, as a shell's redirection would, and never replaced. Returns why it could not, in
/// words, with the file as it was and nothing left beside it; or an empty string.
QString writeReportFile(const QByteArray& report, const QString& path);
