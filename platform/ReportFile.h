// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

/// Whether the reader of a FIFO or a socket may still come: for the first report of a run it
/// may; for a later one, a reader not there has gone.
enum class ReaderExpected { MayCome, AlreadyThere };

/// What became of a report.
struct ReportFileResult {
    enum class End { Written, Failed, ReaderGone, Stopped };
    End end = End::Written;
    QString problem;  ///< why it failed, in words
};

/// Writes `report` to the file at `path`, following a symbolic link to its target. A regular
/// file, or one not there yet, is written beside it and renamed over it, so that a reader
/// (node_exporter's textfile collector) never sees half of one; an existing file keeps its
/// owner, group and mode, and what is made new is the caller's. What is not a regular file (a
/// device, a FIFO, a socket) is written in place, as a shell's redirection would, and never
/// replaced. A wait for a reader or for room in a pipe ends at a request to stop. Where it
/// fails, the file stays as it was with nothing left beside it.
ReportFileResult writeReportFile(const QByteArray& report, const QString& path,
                                 ReaderExpected reader = ReaderExpected::MayCome);

/// Runs `step` between the look at what a name holds and the replacing of it, where another
/// user who may write in the folder could swap it. For tests; empty by default.
void setReportFileSwapPoint(std::function<void()> step);
