// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "CaretBlinkTimeout.h"
#include "CommandLine.h"
#include "Display.h"
#include "TerminationRequest.h"
#include "createMemoryServices.h"
#include "frmTessik.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("memstatus"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMSTATUS_VERSION));
    if (const std::optional<int> answered = answerCommandLine(argc, argv, createMemoryServices)) {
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
