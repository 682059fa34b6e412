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
    auto attempts = [go](int count) {
        for (int done = 0; done < count; ++done) {
            go->click();
            QCoreApplication::processEvents();
        }
        return footprint();
    };
    const Footprint start = attempts(10);  // what Qt allocates once, on first use
    const Footprint settled = attempts(1000);
    const Footprint end = attempts(10000);
    qInfo(
        "1000 attempts of 16 MiB, then 10000 more: mappings %lld -> %lld -> %lld, "
        "VmSize %lld -> %lld -> %lld KiB, RSS %lld -> %lld -> %lld KiB",
        start.mappings, settled.mappings, end.mappings, start.vmSizeKiB, settled.vmSizeKiB,
        end.vmSizeKiB, start.rssKiB, settled.rssKiB, end.rssKiB);
    QCOMPARE(settled.mappings, start.mappings);
    QCOMPARE(end.mappings, start.mappings);
    // The heap's top may move once by some tens of KiB while the allocator settles; what an
    // attempt keeps grows with the count: a page each would add 40,000 KiB over the 10,000,
    // ten times what it added over the first 1,000.
    const qint64 firstGrowth = settled.vmSizeKiB - start.vmSizeKiB;
    const qint64 laterGrowth = end.vmSizeKiB - settled.vmSizeKiB;
    QVERIFY2(laterGrowth <= std::max<qint64>(firstGrowth, 128),
             qPrintable(QString("VmSize grew %1 KiB over 1000 attempts, then %2 KiB over 10000")
                            .arg(firstGrowth)
                            .arg(laterGrowth)));
    QVERIFY2(qAbs(end.rssKiB - settled.rssKiB) <= 1024,
             qPrintable(QString("RSS %1 KiB, then %2 KiB").arg(settled.rssKiB).arg(end.rssKiB)));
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
