// SPDX-License-Identifier: GPL-3.0-or-later
// The free pages on the kernel's per-CPU lists and the zones' low watermarks, from
// /proc/zoneinfo.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "ZoneInfo.h"

// Checks the two sums read from /proc/zoneinfo text on the shapes printed by different kernels, on
// empty input and on malformed input.
class tst_ZoneInfo : public QObject {
    Q_OBJECT

private slots:
    void perCpuListPages_data();
    void perCpuListPages();
    void lowWatermarkPages_data();
    void lowWatermarkPages();
};

void tst_ZoneInfo::perCpuListPages_data() {
    QTest::addColumn<QByteArray>("zoneInfo");
    QTest::addColumn<quint64>("pages");

    // As kernel 6.1 prints a zone's lists: one per CPU, each with its count, high and batch.
    const QByteArray zone61 =
        "Node 0, zone    DMA32\n"
        "  pages free     3977\n"
        "        min      11174\n"
        "  pagesets\n"
        "    cpu: 0\n"
        "              count: 126\n"
        "              high:  378\n"
        "              batch: 63\n"
        "  vm stats threshold: 24\n"
        "    cpu: 1\n"
        "              count: 40\n"
        "              high:  378\n"
        "              batch: 63\n"
        "  vm stats threshold: 24\n"
        "  node_unreclaimable:  0\n";
    // Later kernels add the bounds that high is tuned between.
    const QByteArray zone618 =
        "Node 0, zone   Normal\n"
        "  pagesets\n"
        "    cpu: 0\n"
        "              count:    520\n"
        "              high:     1080\n"
        "              batch:    63\n"
        "              high_min: 6\n"
        "              high_max: 1080\n"
        "  vm stats threshold: 4\n";
    // Only the count lines are summed: 126 + 40 = 166. The high, batch and threshold lines add
    // nothing.
    QTest::newRow("two lists of one zone") << zone61 << 166ull;
    // Lists are summed across zones: 166 + 520 = 686. The later kernel's high_min and high_max
    // lines are not counted.
    QTest::newRow("the lists of every zone") << zone61 + zone618 << 686ull;
    // An empty zoneinfo gives 0.
    QTest::newRow("no zoneinfo") << QByteArray() << 0ull;
    // A count line whose number does not parse is skipped, and later counts still add: the result
    // is 7.
    QTest::newRow("a count that does not parse adds nothing")
        << QByteArray("    cpu: 0\n              count: many\n              count: 7\n") << 7ull;
    // The sum saturates. The largest uint64 plus 2 stays at the largest instead of wrapping round
    // to 1.
    QTest::newRow("counts beyond 64 bits hold the largest, not a little")
        << QByteArray("count: 18446744073709551615\ncount: 2\n") << 18446744073709551615ull;
}

void tst_ZoneInfo::perCpuListPages() {
    QFETCH(QByteArray, zoneInfo);
    QFETCH(quint64, pages);
    // The fixture reaches the function as std::string.
    QCOMPARE(::perCpuListPages(zoneInfo.toStdString()), pages);
}

void tst_ZoneInfo::lowWatermarkPages_data() {
    QTest::addColumn<QByteArray>("zoneInfo");
    QTest::addColumn<quint64>("pages");

    // Kernel 6.1 on a 1 GiB machine with huge pages on: khugepaged has raised the watermarks.
    const QByteArray zones =
        "Node 0, zone      DMA\n"
        "  pages free     3584\n"
        "        boost    0\n"
        "        min      196\n"
        "        low      245\n"
        "        high     294\n"
        "        spanned  4095\n"
        "        protection: (0, 919, 919, 919, 919)\n"
        "      nr_free_pages 3584\n"
        "Node 0, zone    DMA32\n"
        "  pages free     232781\n"
        "        boost    0\n"
        "        min      11067\n"
        "        low      13833\n"
        "        high     16599\n"
        "  pagesets\n"
        "    cpu: 0\n"
        "              count: 126\n";
    // Only the "low" lines add: 245 + 13833 = 14078. The min, high, free, spanned and protection
    // lines are ignored.
    QTest::newRow("every zone's low, and no other line") << zones << 14078ull;
    QTest::newRow("no zoneinfo") << QByteArray() << 0ull;
    // As with the counts, an unparseable low contributes nothing and the next one is still summed.
    QTest::newRow("a low that does not parse adds nothing")
        << QByteArray("        low      many\n        low      7\n") << 7ull;
}

void tst_ZoneInfo::lowWatermarkPages() {
    QFETCH(QByteArray, zoneInfo);
    QFETCH(quint64, pages);
    QCOMPARE(::lowWatermarkPages(zoneInfo.toStdString()), pages);
}

QTEST_APPLESS_MAIN(tst_ZoneInfo)
#include "tst_zoneinfo.moc"
