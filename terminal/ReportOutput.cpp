// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportOutput.h"

#include "OptionAnswer.h"
#include "StopRequest.h"

// An empty path means standard output through answerOptions(); any other path goes to
// writeReportFile(). In both cases a failure is described on standard error and reported as
// Failed.
ReportFileResult::End writeReport(const QByteArray& report, const QString& path,
                                  ReaderExpected reader) {
    using End = ReportFileResult::End;
    QString problem;
    if (path.isEmpty()) {
        if (answerOptions(std::string_view(report.data(), report.size()), AnswerKind::Output)) {
            return End::Written;
        }
        // A write interrupted by the request to stop is the stop, not a fault.
        if (stopRequestStatus() != 0) {
            return End::Stopped;
        }
        problem = QStringLiteral("memstatus: cannot write to standard output: %1\n")
                      .arg(qt_error_string());
    } else {
        const ReportFileResult result = writeReportFile(report, path, reader);
        // Written, ReaderGone and Stopped pass through unchanged for the caller to turn into an
        // exit status.
        if (result.end != End::Failed) {
            return result.end;
        }
        problem = QStringLiteral("memstatus: cannot write %1: %2\n").arg(path, result.problem);
    }
    // The reason goes to standard error, not into the report's own stream.
    answerOptions(problem.toStdString(), AnswerKind::Problem);
    return End::Failed;
}
