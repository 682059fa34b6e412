// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportOutput.h"

#include <QSaveFile>

#include "OptionAnswer.h"

bool writeReport(const QByteArray& report, const QString& path) {
    QString problem;
    if (path.isEmpty()) {
        // An empty path means standard output; a false answer counts as a failed write, and
        // qt_error_string() supplies the last system error's text.
        if (answerOptions(std::string_view(report.data(), report.size()), AnswerKind::Output)) {
            return true;
        }
        problem = QStringLiteral("memstatus: cannot write to standard output: %1\n")
                      .arg(qt_error_string());
    } else {
        // QSaveFile writes beside path and renames on commit; after a short write commit is never
        // reached, and the object discards its temporary file on destruction, leaving the target
        // untouched.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(report) == report.size() &&
            file.commit()) {
            return true;
        }
        problem = QStringLiteral("memstatus: cannot write %1: %2\n").arg(path, file.errorString());
    }
    answerOptions(problem.toStdString(), AnswerKind::Problem);
    return false;
}
