// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of /proc/meminfo, and the share of memory in use.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "MemInfo.h"

// Checks the /proc/meminfo parser and the load figure taken from it. parseMemInfo turns the text
// into a MemInfo of byte counts, and memoryLoadPercent turns that into a whole percentage. One
// slot reads a captured fixture, one feeds lines with wrong names and values, and a data-driven
// pair checks the rounding of the load at its edges.
class tst_MemInfo : public QObject {
    Q_OBJECT

private slots:
    void parsesMeminfo();
    void meminfoWithMissingAndMalformedFields();
    void memoryLoadRoundsToNearest_data();
    void memoryLoadRoundsToNearest();
};

void tst_MemInfo::parsesMeminfo() {
    QFile file(QFINDTESTDATA("fixtures/meminfo.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const MemInfo info = parseMemInfo({text.constData(), std::size_t(text.size())});
    // The file gives kB, so each field must come back in bytes, its kB times 1024.
    QCOMPARE(info.memTotal, 24683612ull * 1024);
    QCOMPARE(info.memFree, 23992032ull * 1024);
    QCOMPARE(info.memAvailable, 24386420ull * 1024);
    QCOMPARE(info.swapTotal, 2097148ull * 1024);
    QCOMPARE(info.swapFree, 1048572ull * 1024);
    QCOMPARE(info.zswap, 65536ull * 1024);
}

void tst_MemInfo::meminfoWithMissingAndMalformedFields() {
    // "MemFreeze" must not be read as MemFree, nor "SwapCached" as anything.
    // More kB than 64 bits hold in bytes is malformed, not wrapped to a little.
    const MemInfo info = parseMemInfo(
        "MemFreeze:  5 kB\nMemTotal: x kB\nSwapCached: 9 kB\nno colon here\nMemFree: 3 kB\n"
        "SwapTotal: 18014398509481985 kB");
    // MemTotal's value x is no number, so it stays 0. SwapTotal is 2^54 + 1 kB, whose bytes pass
    // 2^64, so it stays 0 too.
    QCOMPARE(info.memTotal, 0ull);
    QCOMPARE(info.memFree, 3ull * 1024);
    QCOMPARE(info.memAvailable, 0ull);
    QCOMPARE(info.swapFree, 0ull);
    QCOMPARE(info.swapTotal, 0ull);
}

void tst_MemInfo::memoryLoadRoundsToNearest_data() {
    QTest::addColumn<quint64>("totalKiB");
    QTest::addColumn<quint64>("availableKiB");
    QTest::addColumn<uint>("load");

    // A total of 1000 kB with 335 available leaves 665 used, 66.5%, which rounds to 67. With 336
    // available it is 66.4%, which rounds to 66.
    QTest::newRow("a fraction of .5 rounds up") << 1000ull << 335ull << 67u;
    QTest::newRow("below .5 rounds down") << 1000ull << 336ull << 66u;
    QTest::newRow("all available") << 1000ull << 1000ull << 0u;
    QTest::newRow("none available") << 1000ull << 0ull << 100u;
    // Available above the total must give 0 rather than a wrapped percentage, and a zero total
    // must give 0 as well.
    QTest::newRow("available beyond the total") << 1000ull << 1200ull << 0u;
    QTest::newRow("no total") << 0ull << 0ull << 0u;
    // 2^53 kB is 2^63 bytes, all in use. The load must still read 100 at that size.
    QTest::newRow("a total near the top of 64 bits") << (1ull << 53) << 0ull << 100u;
}

void tst_MemInfo::memoryLoadRoundsToNearest() {
    QFETCH(quint64, totalKiB);
    QFETCH(quint64, availableKiB);
    QFETCH(uint, load);
    // MemFree is 1 kB in every row, so the load follows MemAvailable and not MemFree: the
    // all-available row reads 0.
    const std::string text = "MemTotal: " + std::to_string(totalKiB) +
                             " kB\nMemFree: 1 kB\nMemAvailable: " + std::to_string(availableKiB) +
                             " kB\n";
    QCOMPARE(memoryLoadPercent(parseMemInfo(text)), load);
}

// Runs the slots without creating an application object, since none of them needs one.
QTEST_APPLESS_MAIN(tst_MemInfo)
#include "tst_meminfo.moc"
