#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "CaretBlinkTimeout.h"
#include "createMemoryServices.h"
#include "frmTessik.h"

namespace {

// Qt aborts with a long trace when no display is reachable; one line says it better.
bool displayReachable() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!displayReachable()) {
        std::fputs("memstatus: no display to open the window on (DISPLAY is not set)\n", stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    const CaretBlinkTimeout caretBlinkTimeout(CaretBlinkTimeout::desktopTimeout);
    const auto services = createMemoryServices();
    frmTessik window(*services);
    window.show();
    return app.exec();
}
