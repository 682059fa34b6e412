// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportOutput.h"

#include "OptionAnswer.h"
#include "ReportFile.h"

bool writeReport(const QByteArray& report, const QString& path) {
    QString problem;
    if (path.isEmpty()) {
        if (answerOptions(std::string_view(report.data(), report.size()), AnswerKind::Output)) {
            return true;
        }
        problem = QStringLiteral("memstatus: cannot write to standard output: %1\n")
                      .arg(qt_error_string());
    } else {
        const QString why = writeReportFile(report, path);
        if (why.isEmpty()) {
            return true;
        }
        problem = QStringLiteral("memstatus: cannot write %1: %2\n").arg(path, why);
    }
    answerOptions(problem.toStdString(), AnswerKind::Problem);
    return false;
}
