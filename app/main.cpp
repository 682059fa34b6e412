// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "CaretBlinkTimeout.h"
#include "Display.h"
#include "OptionAnswer.h"
#include "TerminalCommands.h"
#include "TerminationRequest.h"
#include "createMemoryServices.h"
#include "frmTessik.h"

namespace {

constexpr const char* usage =
    "Usage: memstatus [--help | --version | --status [--json] | --go MEGABYTES [--json]]";

// The command line is answered before the window toolkit starts, so that it needs no display.
// The exit status where the program is to end now, rather than open its window.
std::optional<int> answerCommandLine(int argc, char* argv[]) {
    const QCoreApplication parsing(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the machine's memory figures in one window and, on request, makes the system "
        "find an amount of physical memory at once. From a terminal, --status and --go do the "
        "same without a window."));
    // Not Qt's own help option, which would offer the toolkit's options too: none is taken.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption status(
        QStringLiteral("status"),
        QStringLiteral("Prints the memory figures and what \"Go!\" would accept now."));
    const QCommandLineOption go(
        QStringLiteral("go"),
        QStringLiteral("Makes the system find <megabytes> of physical memory at once, as \"Go!\" "
                       "does: exit status 0 when that much is free afterwards, 1 when the "
                       "memory could not be had, 2 for a number that is not valid."),
        QStringLiteral("megabytes"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Prints --status or --go as one JSON object."));
    parser.addOptions({help, status, go, json});
    const bool parsed = parser.parse(QCoreApplication::arguments());
    QString problem = parser.errorText();
    if (parsed && !parser.positionalArguments().isEmpty()) {
        problem = QStringLiteral("no arguments are taken.");
    } else if (parsed && parser.isSet(status) && parser.isSet(go)) {
        problem = QStringLiteral("--status and --go do not go together.");
    } else if (parsed && parser.isSet(json) && !parser.isSet(status) && !parser.isSet(go)) {
        problem = QStringLiteral("--json goes with --status or --go.");
    }
    if (!parsed || !problem.isEmpty()) {
        const QString line =
            QStringLiteral("memstatus: %1 %2\n").arg(problem, QLatin1String(usage));
        answerOptions(line.toStdString(), AnswerKind::Problem);
        return 2;
    }
    if (parser.isSet(help)) {
        answerOptions(parser.helpText().toStdString(), AnswerKind::Output);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        answerOptions("memstatus " MEMSTATUS_VERSION "\n", AnswerKind::Output);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(status) || parser.isSet(go)) {
        const auto services = createMemoryServices();
        return parser.isSet(status) ? printStatus(*services, parser.isSet(json))
                                    : runAttempt(*services, parser.value(go), parser.isSet(json));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("memstatus"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMSTATUS_VERSION));
    if (const std::optional<int> answered = answerCommandLine(argc, argv)) {
        return *answered;
    }
    // Qt aborts with a long trace when no display is reachable; one line says it better.
    if (const std::optional<std::string> missing = missingDisplay()) {
        std::fprintf(stderr, "memstatus: no display to open the window on (%s)\n",
                     missing->c_str());
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(MEMSTATUS_APP_ID));
    const CaretBlinkTimeout caretBlinkTimeout(CaretBlinkTimeout::desktopTimeout);
    const auto services = createMemoryServices();
    frmTessik window(*services);
    // A session that ends closes the window as the user would, and the program ends with 0.
    onTerminationRequest(&window, [&window] { window.endSession(); });
    window.show();
    return app.exec();
}
