// SPDX-License-Identifier: GPL-3.0-or-later
// The console companion on Windows, memstatus.com beside memstatus.exe: a console finds it
// first when "memstatus" is typed, waits for it, and gets its output and exit status, as it
// cannot from a program of the GUI subsystem. Without a terminal command, it opens the window
// program beside it.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstdlib>
#include <optional>

#include "CommandLine.h"
#include "createMemoryServices.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("memstatus"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMSTATUS_VERSION));
    if (const std::optional<int> answered = answerCommandLine(argc, argv, createMemoryServices)) {
        return *answered;
    }
    const QCoreApplication app(argc, argv);
    const QString window =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("memstatus.exe"));
    return QProcess::startDetached(window, QCoreApplication::arguments().mid(1)) ? EXIT_SUCCESS
                                                                                 : EXIT_FAILURE;
}
