// SPDX-License-Identifier: GPL-3.0-or-later
// Makes one "Go!" attempt over the real memory services, with nothing counted as free already,
// and prints the message label ("attempt done" when hidden). Joins a control group first where
// one is given.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "Controls.h"
#include "NothingFreeServices.h"
#include "frmTessik.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fputs("usage: attempt_probe MEGABYTES [CGROUP_PROCS_FILE]\n", stderr);
        return 2;
    }
    if (argc == 3) {
        QFile procs(QString::fromLocal8Bit(argv[2]));
        if (!procs.open(QIODevice::WriteOnly) ||
            procs.write(QByteArray::number(QCoreApplication::applicationPid())) < 0 ||
            !procs.flush()) {
            std::fprintf(stderr, "cannot join %s\n", argv[2]);
            return 2;
        }
    }
    NothingFreeServices services;  // joined the group first: the services read it at birth
    frmTessik window(services);
    control<QLineEdit>(window, "txtMB")->setText(QString::fromLocal8Bit(argv[1]));
    control<QPushButton>(window, "cbFree")->click();
    const QLabel* message = control<QLabel>(window, "lblCantFree");
    std::puts(!message->isHidden() ? qPrintable(message->text()) : "attempt done");
    return 0;
}
