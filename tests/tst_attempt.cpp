// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "BlockProgressBar.h"
#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

using Kind = FakeMemoryServices::Kind;
using Call = FakeMemoryServices::Call;

namespace {

// The address the fake's reservation hands back unless a test sets another; in decimal it is
// 5,373,952, the figure the base address label shows after a successful attempt.
constexpr std::uintptr_t base = 0x520000;

// The three labels one attempt fills in, gathered so that a whole result can be compared at once
// with the defaulted equality.
struct ResultLine {
    QString pages, bytes, baseAddress;
    bool operator==(const ResultLine&) const = default;
};

}  // namespace

class tst_Attempt : public QObject {
    Q_OBJECT

private slots:
    // Builds a fresh fake and a window on it before each test, and waits until the window is
    // exposed so that visibility checks on the bar and message mean something.
    void init();
    // Destroys the window before the next init replaces the fake it was built on.
    void cleanup();

    void sizingAndChecks_data();
    void sizingAndChecks();
    void textThatDoesNotConvertChangesNothing_data();
    void textThatDoesNotConvertChangesNothing();

    void attemptCallsInOrder();
    void barAndPointerDuringTheWrites();
    void secondAttemptCountsFromZeroAgain();
    void statisticsRefreshedAfterRelease();
    void failedReservation();
    void failedCommitReleasesOnce();
    void blocksBeyondTheBarsRangeCountInLargerSteps_data();
    void blocksBeyondTheBarsRangeCountInLargerSteps();

private:
    // Types the amount into the megabytes box and clicks Go!, so the whole attempt runs before
    // this returns.
    void press(const QString& megabytes);
    QLabel* label(const char* name) { return control<QLabel>(*window, name); }
    QProgressBar* bar() { return control<QProgressBar>(*window, "ProgressBar1"); }
    ResultLine resultLine() {
        return {label("lblPages")->text(), label("lblBytesToFree")->text(),
                label("lblBaseAddr")->text()};
    }
    // Whether the message label is on screen; its text alone can stay behind from an earlier
    // attempt.
    bool messageShown() { return label("lblCantFree")->isVisible(); }

    FakeMemoryServices fake;
    std::unique_ptr<frmTessik> window;
};

void tst_Attempt::init() {
    fake = FakeMemoryServices();
    window = std::make_unique<frmTessik>(fake);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_Attempt::cleanup() {
    window.reset();
}

void tst_Attempt::press(const QString& megabytes) {
    control<QLineEdit>(*window, "txtMB")->setText(megabytes);
    control<QPushButton>(*window, "cbFree")->click();
}

// Each row pairs a block size and a free-memory figure with the typed amount; rows that expect a
// message expect no calls and empty page and byte labels.
void tst_Attempt::sizingAndChecks_data() {
    QTest::addColumn<int>("granularity");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<QString>("message");  // empty: the attempt goes ahead
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("bytes");

    const QString invalid = "Not a valid positive number";
    const QString alreadyFree = "That amount is already free";
    // 1 MiB in 65,536-byte blocks is 16 blocks; the 2047 and 2048 rows give 2047 × 16 = 32,752 and
    // 2048 × 16 = 32,768 blocks.
    QTest::newRow("1 MB") << 65536 << 0ull << "1"
                          << ""
                          << "16"
                          << "1,048,576";
    QTest::newRow("2047 MB") << 65536 << 0ull << "2047"
                             << ""
                             << "32,752"
                             << "2,146,435,072";
    QTest::newRow("2048 MB") << 65536 << 0ull << "2048"
                             << ""
                             << "32,768"
                             << "2,147,483,648";
    QTest::newRow("0") << 65536 << 0ull << "0" << invalid << ""
                       << "";
    QTest::newRow("-1") << 65536 << 0ull << "-1" << invalid << ""
                        << "";
    QTest::newRow("-2048") << 65536 << 0ull << "-2048" << invalid << ""
                           << "";
    QTest::newRow("-2049") << 65536 << 0ull << "-2049" << invalid << ""
                           << "";
    // Free memory exactly equal to the region counts as already free, while one byte less lets the
    // attempt go ahead.
    QTest::newRow("free equals the region") << 65536 << 1048576ull << "1" << alreadyFree << ""
                                            << "";
    QTest::newRow("free one byte less") << 65536 << 1048575ull << "1"
                                        << ""
                                        << "16"
                                        << "1,048,576";
    QTest::newRow("free beyond 2^63") << 65536 << ~0ull << "2048" << alreadyFree << ""
                                      << "";
    // With 2 MiB blocks, 1 MB is half a block and rounds to 0, which reads as an invalid amount
    // rather than as one block.
    QTest::newRow("half a block rounds to 0") << 2097152 << 0ull << "1" << invalid << ""
                                              << "";
    QTest::newRow("1.5 blocks round to 2") << 2097152 << 0ull << "3"
                                           << ""
                                           << "2"
                                           << "4,194,304";
    // 2.5 blocks round down to 2 while 1.5 round up to 2, so halves go to the even count.
    QTest::newRow("2.5 blocks round to 2") << 2097152 << 0ull << "5"
                                           << ""
                                           << "2"
                                           << "4,194,304";
    // 1,048,576 / 196,608 is about 5.33, so 5 blocks of 196,608 bytes, 983,040 bytes in all, are
    // asked for.
    QTest::newRow("5.33 blocks round to 5") << 196608 << 0ull << "1"
                                            << ""
                                            << "5"
                                            << "983,040";
    QTest::newRow("page-sized blocks") << 4096 << 0ull << "1"
                                       << ""
                                       << "256"
                                       << "1,048,576";
}

void tst_Attempt::sizingAndChecks() {
    QFETCH(int, granularity);
    QFETCH(quint64, free);
    QFETCH(QString, megabytes);
    QFETCH(QString, message);
    QFETCH(QString, pages);
    QFETCH(QString, bytes);
    // The window is rebuilt after these two figures are set because it holds the figures it read
    // when it was built.
    fake.info.dwAllocationGranularity = granularity;
    fake.status.dwAvailPhys = free;
    window = std::make_unique<frmTessik>(fake);
    window->show();
    // Calls made while building the window are dropped so that only the press's calls are checked.
    fake.calls.clear();

    press(megabytes);

    QCOMPARE(messageShown(), !message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(label("lblCantFree")->text(), message);
        QVERIFY(fake.calls.empty());
    } else {
        QCOMPARE(fake.callsOf(Kind::Reserve).size(), 1u);
        // The reservation asks for exactly the bytes the label shows, its thousands separators
        // taken out.
        QCOMPARE(fake.callsOf(Kind::Reserve)[0].bytes, QString(bytes).remove(',').toULongLong());
    }
    QCOMPARE(label("lblPages")->text(), pages);
    QCOMPARE(label("lblBytesToFree")->text(), bytes);
    // Whether the attempt went ahead or was refused, the bar is hidden again once the press
    // returns.
    QVERIFY(!bar()->isVisible());
}

// Each kind of text is tried both with and without a message left shown by an earlier press.
void tst_Attempt::textThatDoesNotConvertChangesNothing_data() {
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<bool>("earlierMessageShown");

    for (const bool shown : {false, true}) {
        const char* state = shown ? ", earlier message shown" : ", no earlier message";
        QTest::addRow("empty%s", state) << "" << shown;
        QTest::addRow("letters%s", state) << "abc" << shown;
        // 2147483648 is one more than the largest 32-bit signed value, so the amount does not
        // convert at all.
        QTest::addRow("beyond 32 bits%s", state) << "2147483648" << shown;
        QTest::addRow("fraction%s", state) << "1.5" << shown;
    }
}

void tst_Attempt::textThatDoesNotConvertChangesNothing() {
    QFETCH(QString, megabytes);
    QFETCH(bool, earlierMessageShown);
    // The result line of a 1 MB attempt is what must survive the press that does not convert.
    press("1");  // a result line to keep
    if (earlierMessageShown) {
        // Typing 0 shows the invalid-number message and leaves the earlier result line untouched.
        press("0");
    }
    const ResultLine before = resultLine();
    const QString messageBefore = label("lblCantFree")->text();
    const std::size_t callsBefore = fake.calls.size();

    press(megabytes);

    QCOMPARE(resultLine(), before);
    QCOMPARE(messageShown(), earlierMessageShown);
    QCOMPARE(label("lblCantFree")->text(), messageBefore);
    QCOMPARE(fake.calls.size(), callsBefore);
}

// A 1 MB attempt in the fake's default 64 KiB blocks: reserve, commit, one write per block, then
// decommit, release and a statistics sample.
void tst_Attempt::attemptCallsInOrder() {
    fake.calls.clear();
    press("1");

    std::vector<Call> expected{{Kind::Reserve, 0, 1048576}, {Kind::Commit, base, 1048576}};
    // The fill source is read from the first write, so the check below only requires that every
    // write used that same address.
    const void* fillAddress = fake.callsOf(Kind::Write).at(0).source;
    for (std::uintptr_t k = 0; k < 16; ++k) {
        expected.push_back({Kind::Write, base + k * 65536, 65536, fillAddress});
    }
    expected.push_back({Kind::Decommit, base, 1048576});
    expected.push_back({Kind::Release, base, 1048576});
    expected.push_back({Kind::Sample});
    QCOMPARE(fake.calls, expected);
    QVERIFY(fake.everySourceHeldFill);
    QVERIFY(fake.booksBalance());
    // Pages and bytes give the size, and the base address is the fake's default reservation shown
    // in decimal.
    QCOMPARE(resultLine(), (ResultLine{"16", "1,048,576", "5,373,952"}));
    QVERIFY(!messageShown());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// The bar is checked from inside each write, so the values it shows while the attempt is busy are
// what is measured.
void tst_Attempt::barAndPointerDuringTheWrites() {
    QList<int> valuesSeenAtWrites;
    bool waitCursorThroughout = true;
    bool barShownThroughout = true;
    bool readersSeeTheBarsValue = true;
    fake.duringWrite = [&](std::int64_t) {
        valuesSeenAtWrites << bar()->value();
        QAccessibleValueInterface* value =
            QAccessible::queryAccessibleInterface(bar())->valueInterface();
        // What an assistive technology reads as the bar's value must match the value the bar
        // shows.
        readersSeeTheBarsValue &= value->currentValue().toInt() == bar()->value();
        waitCursorThroughout &= QApplication::overrideCursor() != nullptr &&
                                QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        barShownThroughout &= bar()->isVisible();
    };
    QSignalSpy values(bar(), &QProgressBar::valueChanged);

    press("1");

    QList<int> expectedAtWrites;
    // The bar first reports 0 when it is set up, then once after each of the 16 blocks, which
    // makes 17 signals.
    QList<QVariant> expectedValues{0};
    for (int k = 0; k < 16; ++k) {
        expectedAtWrites << k;
        expectedValues << k + 1;
    }
    QCOMPARE(valuesSeenAtWrites, expectedAtWrites);
    QCOMPARE(values.size(), 17);
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(values.at(i).at(0), expectedValues.at(i));
    }
    QCOMPARE(bar()->minimum(), 0);
    QCOMPARE(bar()->maximum(), 16);
    QVERIFY(waitCursorThroughout);
    QVERIFY(barShownThroughout);
    QVERIFY(readersSeeTheBarsValue);
}

// After a 2 MB attempt the bar stays at 32; the next attempt starts from 0 and rescales its
// maximum to 16.
void tst_Attempt::secondAttemptCountsFromZeroAgain() {
    press("2");
    QCOMPARE(bar()->value(), 32);
    QList<int> valuesSeenAtWrites;
    fake.duringWrite = [&](std::int64_t) { valuesSeenAtWrites << bar()->value(); };
    press("1");
    QCOMPARE(bar()->maximum(), 16);
    QCOMPARE(valuesSeenAtWrites.first(), 0);
    QCOMPARE(valuesSeenAtWrites.size(), 16);
    QCOMPARE(bar()->value(), 16);
}

void tst_Attempt::statisticsRefreshedAfterRelease() {
    // The sample at the end of the attempt is what makes the new free figure appear on the label.
    fake.status.dwAvailPhys = 777777;  // the window still holds the start-up figure, 0
    press("1");
    QCOMPARE(fake.calls.back().kind, Kind::Sample);
    QCOMPARE(label("lblTessik_2")->text(), QString("777,777 Bytes"));
}

void tst_Attempt::failedReservation() {
    press("1");  // an earlier base address to keep
    fake.calls.clear();
    // A base of 0 makes the fake's reservation fail, so nothing after the reservation is called.
    fake.reserveBase = 0;

    press("2");

    QCOMPARE(fake.calls, (std::vector<Call>{{Kind::Reserve, 0, 2097152}}));
    QCOMPARE(label("lblCantFree")->text(), QString("MEM_RESERVE failed"));
    QVERIFY(messageShown());
    // Pages and bytes show the new request, but the base address stays at the earlier attempt's.
    QCOMPARE(resultLine(), (ResultLine{"32", "2,097,152", "5,373,952"}));
    QVERIFY(!bar()->isVisible());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// When the commit fails, the region is released once with no decommit and no writes, and no sample
// follows.
void tst_Attempt::failedCommitReleasesOnce() {
    fake.calls.clear();
    fake.commitSucceeds = false;
    fake.reserveBase = 0x7f0000000000;

    press("1");

    QCOMPARE(fake.calls, (std::vector<Call>{{Kind::Reserve, 0, 1048576},
                                            {Kind::Commit, 0x7f0000000000, 1048576},
                                            {Kind::Release, 0x7f0000000000, 1048576}}));
    QCOMPARE(label("lblCantFree")->text(), QString("MEM_COMMIT failed"));
    QVERIFY(messageShown());
    // The label shows the reserved base even though the commit failed.
    QCOMPARE(label("lblBaseAddr")->text(), QString("139,637,976,727,552"));
    QVERIFY(!bar()->isVisible());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(fake.booksBalance());
}

void tst_Attempt::blocksBeyondTheBarsRangeCountInLargerSteps_data() {
    QTest::addColumn<qint64>("blocks");
    QTest::addColumn<qint64>("blocksPerStep");

    // Each row's step is the block count divided by int's largest value, 2,147,483,647, rounded
    // up; for 2^51 blocks that gives 1,048,577.
    QTest::newRow("one block") << qint64(1) << qint64(1);
    QTest::newRow("int's largest") << qint64(2147483647) << qint64(1);
    QTest::newRow("one more") << qint64(2147483648) << qint64(2);
    QTest::newRow("2^51, 1 byte blocks") << (qint64(1) << 51) << qint64(1048577);
}

void tst_Attempt::blocksBeyondTheBarsRangeCountInLargerSteps() {
    QFETCH(qint64, blocks);
    QFETCH(qint64, blocksPerStep);
    QCOMPARE(BlockProgressBar::blocksPerStep(blocks), blocksPerStep);
    BlockProgressBar progress(nullptr);
    progress.startBlocks(blocks);
    QVERIFY(progress.maximum() >= 1);
    QCOMPARE(progress.value(), 0);
    progress.setBlocksDone(blocks / 2);
    // Halfway through, the bar shows at least half its range less one, which allows for the
    // rounding of large steps.
    QVERIFY(progress.value() >= progress.maximum() / 2 - 1);
    progress.setBlocksDone(blocks);
    // At the last block the bar reaches its maximum exactly, whatever the step.
    QCOMPARE(progress.value(), progress.maximum());
}

QTEST_MAIN(tst_Attempt)
#include "tst_attempt.moc"
