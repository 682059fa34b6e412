// SPDX-License-Identifier: GPL-3.0-or-later
// What swap on disk and zswap can take.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "SwapRoom.h"

class tst_SwapRoom : public QObject {
    Q_OBJECT

private slots:
    void diskSwapFree_data();
    void diskSwapFree();
    void zswapPoolLimit_data();
    void zswapPoolLimit();
};

void tst_SwapRoom::diskSwapFree_data() {
    QTest::addColumn<QString>("procSwaps");
    QTest::addColumn<quint64>("free");

    const QString header = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    // A header alone means there is no swap: 0 bytes free.
    QTest::newRow("no swap") << header << 0ull;
    // Size and Used are in KiB, so free is (4,194,300 − 1,048,576) × 1024 bytes.
    QTest::newRow("a swap file")
        << header + "/swapfile                               file\t\t4194300\t\t1048576\t\t-2\n"
        << (4194300ull - 1048576) * 1024;
    // zram is swap in memory, not on disk, so it adds nothing to diskFree.
    QTest::newRow("zram alone") << header + "/dev/zram0  partition\t8388604\t0\t100\n" << 0ull;
    // The fields may be split by spaces as well as tabs; only the /dev/vda2 partition counts, at
    // (2,097,148 − 4) × 1024 bytes.
    QTest::newRow("zram beside a disk partition")
        << header + "/dev/zram0 partition 8388604 0 100\n/dev/vda2 partition 2097148 4 -2\n"
        << (2097148ull - 4) * 1024;
    // The kernel writes a space in a name as \040, so the name stays a single field.
    QTest::newRow("a space in the name") << header + "/var/my\\040swap file 1024 0 -2\n"
                                         << 1024ull * 1024;
    // The last line counts even without a trailing newline: (1024 − 24) KiB.
    QTest::newRow("no newline at the end")
        << header + "/swapfile file 1024 24 -2" << 1000ull * 1024;
    // Each of these lines is dropped: one has too few fields, one has a size that is not a number,
    // and one has Used over Size. Nothing is left.
    QTest::newRow("malformed lines")
        << header + "/swapfile file 1024\n/swapfile file x 0 -2\n/swapfile file 8 16 -2\n"
        << 0ull;
}

void tst_SwapRoom::diskSwapFree() {
    QFETCH(QString, procSwaps);
    QFETCH(quint64, free);
    const QByteArray text = procSwaps.toUtf8();
    // The QByteArray is kept as a named local, so the data it points to outlives the call.
    QCOMPARE(swapAreas({text.constData(), std::size_t(text.size())}).diskFree, free);
}

void tst_SwapRoom::zswapPoolLimit_data() {
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("maxPoolPercent");
    QTest::addColumn<int>("percent");  // -1: off

    QTest::newRow("off") << "N\n"
                         << "20\n"
                         << -1;
    QTest::newRow("on") << "Y\n"
                        << "20\n"
                        << 20;
    // Empty text means the files could not be read; zswap then counts as off.
    QTest::newRow("no zswap in the kernel") << ""
                                            << "" << -1;
    // With zswap on but its limit unknown, the whole of memory (100%) is assumed.
    QTest::newRow("on, limit unreadable") << "Y\n"
                                          << "" << 100;
    // A limit above 100 is capped at 100.
    QTest::newRow("on, limit beyond 100") << "Y\n"
                                          << "250\n"
                                          << 100;
}

void tst_SwapRoom::zswapPoolLimit() {
    QFETCH(QString, enabled);
    QFETCH(QString, maxPoolPercent);
    QFETCH(int, percent);
    const std::string enabledText = enabled.toStdString();
    const std::string percentText = maxPoolPercent.toStdString();
    const std::optional<std::uint32_t> limit = zswapMaxPoolPercent(enabledText, percentText);
    QCOMPARE(limit.has_value(), percent >= 0);
    if (limit) {
        QCOMPARE(int(*limit), percent);
    }
}

QTEST_APPLESS_MAIN(tst_SwapRoom)
#include "tst_swaproom.moc"
