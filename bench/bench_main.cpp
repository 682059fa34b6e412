// SPDX-License-Identifier: GPL-3.0-or-later
// Prints how fast the attempt and the refresh run against what the machine allows.
// Never run by the test suite: see docs/developers.md, Performance.
#include <QApplication>

#include "AttemptBench.h"
#include "RefreshBench.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchAttemptAgainstLimit();
    benchRefresh();
    return 0;
}
