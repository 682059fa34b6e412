// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Controls.h"
#include "LinuxMemoryServices.h"
#include "NothingFreeServices.h"
#include "StatisticsPanel.h"
#include "frmTessik.h"

namespace {

struct Footprint {
    qint64 mappings = 0;
    qint64 vmSizeKiB = 0;
    qint64 rssKiB = 0;
};

Footprint footprint() {
    Footprint now;
    QFile maps("/proc/self/maps");
    if (maps.open(QIODevice::ReadOnly)) {
        now.mappings = maps.readAll().count('\n');
    }
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const qint64 kib = line.mid(7).simplified().split(' ').value(0).toLongLong();
            if (line.startsWith("VmSize:")) {
                now.vmSizeKiB = kib;
            } else if (line.startsWith("VmRSS:")) {
                now.rssKiB = kib;
            }
        }
    }
    return now;
}

}  // namespace

/// Long runs over the real services leave this process as they found it.
class tst_Soak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void thousandAttemptsLeaveNothingBehind();
    void hundredThousandRefreshesKeepTheirFootprint();
};

void tst_Soak::initTestCase() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine, so footprints do not settle");
#endif
}

void tst_Soak::thousandAttemptsLeaveNothingBehind() {
    NothingFreeServices services;
    frmTessik window(services);
    window.show();
    control<QLineEdit>(window, "txtMB")->setText("16");
    auto* go = control<QPushButton>(window, "cbFree");
    // As between a user's clicks, the event loop runs between attempts.
    auto attempt = [go] {
        go->click();
        QCoreApplication::processEvents();
    };
    for (int warmUp = 0; warmUp < 10; ++warmUp) {
        attempt();  // what Qt allocates once, on first use
    }
    const Footprint before = footprint();
    for (int count = 0; count < 1000; ++count) {
        attempt();
    }
    const Footprint after = footprint();
    qInfo(
        "1000 attempts of 16 MiB: mappings %lld -> %lld, VmSize %lld -> %lld KiB, "
        "RSS %lld -> %lld KiB",
        before.mappings, after.mappings, before.vmSizeKiB, after.vmSizeKiB, before.rssKiB,
        after.rssKiB);
    QCOMPARE(after.mappings, before.mappings);
    QCOMPARE(after.vmSizeKiB, before.vmSizeKiB);
    QVERIFY2(qAbs(after.rssKiB - before.rssKiB) <= 1024,
             qPrintable(QString("RSS %1 KiB, then %2 KiB").arg(before.rssKiB).arg(after.rssKiB)));
}

void tst_Soak::hundredThousandRefreshesKeepTheirFootprint() {
    LinuxMemoryServices services;
    StatisticsPanel panel(nullptr);
    for (int refresh = 0; refresh < 1000; ++refresh) {
        panel.showMemoryStatus(services.memoryStatus());
    }
    const Footprint before = footprint();
    for (int refresh = 0; refresh < 100000; ++refresh) {
        panel.showMemoryStatus(services.memoryStatus());
    }
    const Footprint after = footprint();
    qInfo("100000 refreshes: RSS %lld -> %lld KiB", before.rssKiB, after.rssKiB);
    // A leak of even 8 bytes a refresh would add 800 KiB.
    QVERIFY2(after.rssKiB <= before.rssKiB + 256,
             qPrintable(QString("RSS %1 KiB, then %2 KiB").arg(before.rssKiB).arg(after.rssKiB)));
}

QTEST_MAIN(tst_Soak)
#include "tst_soak.moc"
