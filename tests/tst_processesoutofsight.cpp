// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the machine's processes, and so its guards, may be out of sight.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "ProcessesOutOfSight.h"

class tst_ProcessesOutOfSight : public QObject {
    Q_OBJECT

private slots:
    void processesOutOfSight_data();
    void processesOutOfSight();
};

void tst_ProcessesOutOfSight::processesOutOfSight_data() {
    QTest::addColumn<QString>("pidNamespace");
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<bool>("containerMarker");
    // oomd: processesOutOfSight gives no reason when everything is in sight, so value_or("") makes
    // those rows compare equal to "".
    QTest::addColumn<QString>("outOfSight");  // empty: all in sight

    const QString machine = "pid:[4026531836]";
    const QString proc = "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc proc ";
    // The namespace text of the machine's own PID namespace, used as the baseline in the rows
    // below.
    QTest::newRow("the machine's own namespace") << machine << proc + "rw\n" << false << "";
    QTest::newRow("a PID namespace of its own") << "pid:[4026532210]" << proc + "rw\n"
                                                << false << "PID namespace";
    QTest::newRow("hidepid=2") << machine << proc + "rw,hidepid=2\n" << false << "hidepid";
    QTest::newRow("hidepid=invisible, as Linux 5.8 names it")
        << machine << proc + "rw,hidepid=invisible,gid=4\n"
        << false << "hidepid";
    QTest::newRow("hidepid=0 hides nothing") << machine << proc + "rw,hidepid=0\n" << false << "";
    // Only the mount on /proc counts; hidepid on another proc mount hides nothing from this
    // program.
    QTest::newRow("hidepid on another mount of proc")
        << machine << "30 1 0:40 / /mnt/proc rw - proc proc rw,hidepid=2\n" + proc + "rw\n"
        << false << "";
    // A container marker is disregarded while the PID namespace reads as the machine's own.
    QTest::newRow("a marker in the machine's namespace (an image booted as a machine)")
        << machine << proc + "rw\n"
        << true << "";
    // When the namespace link cannot be read, the marker alone decides, and the reason given is
    // "container".
    QTest::newRow("a marker where the namespace cannot be read") << "" << proc + "rw\n"
                                                                 << true << "container";
    QTest::newRow("namespace unreadable, no marker") << "" << proc + "rw\n" << false << "";
}

void tst_ProcessesOutOfSight::processesOutOfSight() {
    QFETCH(QString, pidNamespace);
    QFETCH(QString, mountInfo);
    QFETCH(bool, containerMarker);
    QFETCH(QString, outOfSight);
    const std::string link = pidNamespace.toStdString();
    const std::string mounts = mountInfo.toStdString();
    const auto why = ::processesOutOfSight(link, mounts, containerMarker);
    // The size is passed explicitly, so the reason's text need not end in a null.
    QCOMPARE(QString::fromLatin1(why.value_or("").data(), qsizetype(why.value_or("").size())),
             outOfSight);
}

QTEST_APPLESS_MAIN(tst_ProcessesOutOfSight)
#include "tst_processesoutofsight.moc"
