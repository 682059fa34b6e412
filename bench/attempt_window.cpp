// SPDX-License-Identifier: GPL-3.0-or-later
// The window over the real memory services with nothing counted as free, shown on the display
// in $DISPLAY, with the megabyte box filled in from the command line: Enter starts an attempt.
#include <QApplication>
#include <QLineEdit>
#include <cstdio>

#include "NothingFreeServices.h"
#include "frmTessik.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: attempt_window MEGABYTES\n", stderr);
        return 2;
    }
    NothingFreeServices services;
    frmTessik window(services);
    window.findChild<QLineEdit*>("txtMB")->setText(QString::fromLocal8Bit(argv[1]));
    window.show();
    return app.exec();
}
