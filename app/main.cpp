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
#include "TerminationRequest.h"
#include "createMemoryServices.h"
#include "frmTessik.h"

namespace {

// --help and --version answer before the window toolkit starts, so that they need no display.
// The exit status where the program is to end now.
std::optional<int> answerCommandLine(int argc, char* argv[]) {
    const QCoreApplication parsing(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the machine's memory figures in one window and, on request, makes the system "
        "find an amount of physical memory at once."));
    // Not Qt's own help option, which would offer the toolkit's options too: none is taken.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString problem = parser.errorText().isEmpty()
                                    ? QStringLiteral("no arguments are taken")
                                    : parser.errorText();
        const QString line = QStringLiteral("memstatus: %1 Usage: memstatus [--help | --version]\n");
        answerOptions(line.arg(problem).toStdString(), AnswerKind::Problem);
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
