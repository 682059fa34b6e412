// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <limits>

#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

using Kind = FakeMemoryServices::Kind;

/// Failures and extreme figures from the memory services: every path gives back what it
/// reserved, says something readable or nothing, hides the bar and puts the pointer back.
class tst_FaultInjection : public QObject {
    Q_OBJECT

private slots:
    void attemptUnderFaults_data();
    void attemptUnderFaults();
    void extremeFiguresShowTrueValues_data();
    void extremeFiguresShowTrueValues();
};

void tst_FaultInjection::attemptUnderFaults_data() {
    // Each row sets the fake's granularity and free memory and whether reserve or commit fails. It
    // then gives the text typed into the box, the label's expected message (empty when the label
    // is hidden) and the number of block writes expected.
    QTest::addColumn<int>("granularity");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<bool>("reserveFails");
    QTest::addColumn<bool>("commitFails");
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<QString>("message");  // empty: hidden
    QTest::addColumn<int>("writes");

    const quint64 most = std::numeric_limits<quint64>::max();
    QTest::newRow("reserve fails") << 65536 << 0ull << true << false << "1"
                                   << "MEM_RESERVE failed" << 0;
    QTest::newRow("commit fails") << 65536 << 0ull << false << true << "1"
                                  << "MEM_COMMIT failed" << 0;
    // When both calls fail, only the reserve message appears, since the reservation is tried
    // first.
    QTest::newRow("both fail") << 65536 << 0ull << true << true << "1"
                               << "MEM_RESERVE failed" << 0;
    // With free memory at its 64-bit maximum, 2047 MB counts as already free and nothing is
    // written.
    QTest::newRow("free at its maximum") << 65536 << most << false << false << "2047"
                                         << "That amount is already free" << 0;
    // At a granularity of 1 byte, 1 MB is 1,048,576 blocks, one write each.
    QTest::newRow("granularity 1") << 1 << 0ull << false << false << "1"
                                   << "" << 1048576;
    // The largest int in megabytes, with the commit failing, must come back with a message and no
    // write.
    QTest::newRow("granularity 1, largest request") << 1 << 0ull << false << true << "2147483647"
                                                    << "MEM_COMMIT failed" << 0;
    // At 2^30 bytes a block is 1024 MB. 511 MB is under half of one, and the row expects the
    // not-positive message.
    QTest::newRow("granularity 2^30, under half a block")
        << (1 << 30) << 0ull << false << false << "511"
        << "Not a valid positive number" << 0;
    // Exactly 1024 MB is one block, so there is one write.
    QTest::newRow("granularity 2^30, one block") << (1 << 30) << 0ull << false << false << "1024"
                                                 << "" << 1;
    QTest::newRow("granularity 2^30, commit fails") << (1 << 30) << 0ull << false << true << "2048"
                                                    << "MEM_COMMIT failed" << 0;
}

void tst_FaultInjection::attemptUnderFaults() {
    QFETCH(int, granularity);
    QFETCH(quint64, free);
    QFETCH(bool, reserveFails);
    QFETCH(bool, commitFails);
    QFETCH(QString, megabytes);
    QFETCH(QString, message);
    QFETCH(int, writes);
    FakeMemoryServices fake;
    fake.info.dwAllocationGranularity = granularity;
    fake.status.dwAvailPhys = free;
    // A base of 0 makes the fake's reservation fail; any nonzero base is the address it hands
    // back.
    fake.reserveBase = reserveFails ? 0 : 0x7f0000000000;
    fake.commitSucceeds = !commitFails;
    frmTessik window(fake);
    window.show();

    control<QLineEdit>(window, "txtMB")->setText(megabytes);
    // The checks follow the click directly, so the attempt must have run to its end inside the
    // click.
    control<QPushButton>(window, "cbFree")->click();

    const QLabel* label = control<QLabel>(window, "lblCantFree");
    QCOMPARE(label->isVisible(), !message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(label->text(), message);
    }
    QCOMPARE(int(fake.callsOf(Kind::Write).size()), writes);
    // On every row the fake must find the same fill held by every write source, books that
    // balance, a hidden bar and no override cursor left behind.
    QVERIFY(fake.everySourceHeldFill);
    QVERIFY(fake.booksBalance());
    QVERIFY(control<QProgressBar>(window, "ProgressBar1")->isHidden());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void tst_FaultInjection::extremeFiguresShowTrueValues_data() {
    QTest::addColumn<bool>("atMaximum");
    QTest::newRow("every figure 0") << false;
    QTest::newRow("every figure at its maximum") << true;
}

void tst_FaultInjection::extremeFiguresShowTrueValues() {
    QFETCH(bool, atMaximum);
    FakeMemoryServices fake;
    const std::uint64_t figure = atMaximum ? std::numeric_limits<std::uint64_t>::max() : 0;
    // The first figure is 32-bit and shown with %; the other six are 64-bit byte counts.
    fake.status = {atMaximum ? std::numeric_limits<std::uint32_t>::max() : 0,
                   figure,
                   figure,
                   figure,
                   figure,
                   figure,
                   figure};
    frmTessik window(fake);
    QCOMPARE(control<QLabel>(window, "lblTessik_0")->text(),
             QString(atMaximum ? "4,294,967,295 %" : " %"));
    // Rows 1 to 6 hold the six 64-bit figures, and each must show the full 20-digit maximum.
    for (int row = 1; row < 7; ++row) {
        QCOMPARE(control<QLabel>(window, QString("lblTessik_%1").arg(row))->text(),
                 QString(atMaximum ? "18,446,744,073,709,551,615 Bytes" : " Bytes"));
    }
}

QTEST_MAIN(tst_FaultInjection)
#include "tst_faultinjection.moc"
