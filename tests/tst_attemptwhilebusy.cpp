// SPDX-License-Identifier: GPL-3.0-or-later
#include <qpa/qwindowsysteminterface.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>

#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

using Kind = FakeMemoryServices::Kind;
using Call = FakeMemoryServices::Call;

namespace {

constexpr std::uintptr_t base = 0x520000;
constexpr std::uint64_t block = 65536;
// The room is asked about at least every 64 MiB written.
constexpr std::int64_t blocksPerRoomCheck = 64 * 1024 * 1024 / block;

// Where the calls of the first attempt end: the index of its release.
std::ptrdiff_t firstRelease(const std::vector<Call>& calls) {
    return std::ranges::find(calls, Kind::Release, &Call::kind) - calls.begin();
}

}  // namespace

/// The attempt on a machine where other programs take memory while it writes, and where the
/// window stays alive meanwhile: the writes stop when the rest can no longer be backed, and
/// nothing the user does during the writes starts a handler before the attempt ends.
class tst_AttemptWhileBusy : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roomDisappearsWhileWriting_data();
    void roomDisappearsWhileWriting();
    void roomKept();
    void whatTheUserDoesWaitsForTheAttempt_data();
    void whatTheUserDoesWaitsForTheAttempt();
    void sessionEndsDuringTheAttempt();
    void windowSystemInputWaitsForTheAttempt();

private:
    void press(const QString& megabytes);
    // Runs `action` once, at the given block of the next attempt, then lets a frame pass so
    // that the attempt lets the window system through at its next look around.
    void atBlock(std::int64_t at, std::function<void()> action);
    QLabel* label(const char* name) { return control<QLabel>(*window, name); }
    QPushButton* goButton() { return control<QPushButton>(*window, "cbFree"); }

    FakeMemoryServices fake;
    std::unique_ptr<frmTessik> window;
};

void tst_AttemptWhileBusy::init() {
    fake = FakeMemoryServices();
    window = std::make_unique<frmTessik>(fake);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void tst_AttemptWhileBusy::cleanup() {
    window.reset();
}

void tst_AttemptWhileBusy::press(const QString& megabytes) {
    control<QLineEdit>(*window, "txtMB")->setText(megabytes);
    goButton()->click();
}

void tst_AttemptWhileBusy::atBlock(std::int64_t at, std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    fake.duringWrite = [at, action, done](std::int64_t written) {
        if (written == at && !*done) {
            *done = true;
            action();
            QTest::qSleep(40);
        }
    };
}

void tst_AttemptWhileBusy::roomDisappearsWhileWriting_data() {
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<int>("roomGoneAt");

    QTest::newRow("gone before the first block") << 200 << 0;
    QTest::newRow("gone midway") << 200 << 1500;
    QTest::newRow("gone just after a check") << 200 << 1025;
    QTest::newRow("gone in a small attempt") << 1 << 8;
}

void tst_AttemptWhileBusy::roomDisappearsWhileWriting() {
    QFETCH(int, megabytes);
    QFETCH(int, roomGoneAt);
    const std::uint64_t bytes = std::uint64_t(megabytes) << 20;
    fake.roomGoneAtBlock = roomGoneAt;
    fake.status.dwAvailPhys = 1234;  // a refresh would show another figure
    if (megabytes == 1) {
        atBlock(roomGoneAt, [] {});  // a frame passes: the next look asks
    }
    fake.calls.clear();

    press(QString::number(megabytes));

    const auto writes = std::int64_t(fake.callsOf(Kind::Write).size());
    QVERIFY(!fake.roomChecks.empty());
    for (const auto& check : fake.roomChecks) {
        QCOMPARE(check.bytes, bytes - std::uint64_t(check.blocksWritten) * block);
    }
    const auto firstRefused = std::ranges::find_if(
        fake.roomChecks, [&](const auto& check) { return check.blocksWritten >= roomGoneAt; });
    QVERIFY(firstRefused != fake.roomChecks.end());
    QCOMPARE(firstRefused + 1, fake.roomChecks.end());  // nothing asked after the refusal
    QCOMPARE(writes, firstRefused->blocksWritten);      // no block written after it
    QVERIFY(writes - roomGoneAt <= blocksPerRoomCheck);

    const std::vector<Call> after(fake.calls.end() - 2, fake.calls.end());
    QCOMPARE(after,
             (std::vector<Call>{{Kind::Decommit, base, bytes}, {Kind::Release, base, bytes}}));
    QVERIFY(fake.booksBalance());
    QCOMPARE(fake.callsOf(Kind::Sample).size(), 0u);
    QCOMPARE(label("lblCantFree")->text(), QString("MEM_COMMIT failed"));
    QVERIFY(label("lblCantFree")->isVisible());
    QCOMPARE(label("lblTessik_2")->text(), QString(" Bytes"));
    QVERIFY(!control<QProgressBar>(*window, "ProgressBar1")->isVisible());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void tst_AttemptWhileBusy::roomKept() {
    fake.calls.clear();
    press("200");

    const std::uint64_t bytes = 200 << 20;
    std::vector<Call> expected{{Kind::Reserve, 0, bytes}, {Kind::Commit, base, bytes}};
    const void* fillAddress = fake.callsOf(Kind::Write).at(0).source;
    for (std::uint64_t k = 0; k < bytes / block; ++k) {
        expected.push_back({Kind::Write, base + k * block, block, fillAddress});
    }
    expected.push_back({Kind::Decommit, base, bytes});
    expected.push_back({Kind::Release, base, bytes});
    expected.push_back({Kind::Sample});
    QCOMPARE(fake.calls, expected);
    QVERIFY(!label("lblCantFree")->isVisible());

    // Asked at least every 64 MiB, never about nothing.
    std::int64_t lastAsked = 0;
    for (const auto& check : fake.roomChecks) {
        QVERIFY(check.blocksWritten - lastAsked <= blocksPerRoomCheck);
        QVERIFY(check.bytes > 0);
        lastAsked = check.blocksWritten;
    }
    QVERIFY(std::int64_t(bytes / block) - lastAsked <= blocksPerRoomCheck);
}

void tst_AttemptWhileBusy::whatTheUserDoesWaitsForTheAttempt_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("laterAttempts");  // what ran once the first attempt had ended
    QTest::addColumn<int>("laterSamples");
    QTest::addColumn<int>("laterPeriod");

    // The attempt's own refresh is one of the later samples.
    QTest::newRow("a timer tick") << "tick" << 0 << 2 << 1;
    QTest::newRow("Enter") << "enter" << 1 << 2 << 1000;
    QTest::newRow("Alt+G") << "alt+g" << 1 << 2 << 1000;
    QTest::newRow("a click on Go!") << "click" << 1 << 2 << 1000;
    QTest::newRow("Enter twice") << "enter twice" << 1 << 2 << 1000;
    QTest::newRow("a screen reader's Press") << "press" << 1 << 2 << 1000;
    QTest::newRow("a period typed") << "type" << 0 << 1 << 250;
}

void tst_AttemptWhileBusy::whatTheUserDoesWaitsForTheAttempt() {
    QFETCH(QString, action);
    QFETCH(int, laterAttempts);
    QFETCH(int, laterSamples);
    QFETCH(int, laterPeriod);
    auto* txtRefresh = control<QLineEdit>(*window, "txtRefresh");
    auto* timer = control<QTimer>(*window, "Timer1");
    if (action == "tick") {
        txtRefresh->setText("1");
    }
    const int periodBefore = timer->interval();
    int periodDuringTheAttempt = 0;
    atBlock(8, [&] {
        if (action == "enter" || action == "enter twice") {
            QTest::keyClick(window.get(), Qt::Key_Return);
        }
        if (action == "enter twice") {
            QTest::keyClick(window.get(), Qt::Key_Return);
        }
        if (action == "alt+g") {
            QTest::keyClick(window.get(), Qt::Key_G, Qt::AltModifier);
            QTest::qSleep(150);  // an access key, too, shows the button down first
        }
        if (action == "click") {
            QTest::mouseClick(goButton(), Qt::LeftButton);
        }
        if (action == "press") {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(goButton());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTest::qSleep(150);  // the press lands once the button has been seen down
        }
        if (action == "type") {
            txtRefresh->selectAll();
            QTest::keyClicks(txtRefresh, "250");
        }
    });
    fake.duringWrite = [&, first = fake.duringWrite](std::int64_t written) {
        first(written);
        periodDuringTheAttempt = timer->interval();
    };
    fake.calls.clear();

    press("2");

    const std::vector<Call> calls = fake.calls;
    const auto release = firstRelease(calls);
    const std::vector<Call> during(calls.begin() + 1, calls.begin() + release);
    const std::vector<Call> later(calls.begin() + release + 1, calls.end());
    QCOMPARE(std::ranges::count(during, Kind::Reserve, &Call::kind), 0);
    QCOMPARE(std::ranges::count(during, Kind::Sample, &Call::kind), 0);
    QCOMPARE(periodDuringTheAttempt, periodBefore);
    QCOMPARE(std::ranges::count(later, Kind::Reserve, &Call::kind), laterAttempts);
    QCOMPARE(std::ranges::count(later, Kind::Sample, &Call::kind), laterSamples);
    QCOMPARE(timer->interval(), laterPeriod);
}

void tst_AttemptWhileBusy::sessionEndsDuringTheAttempt() {
    control<QLineEdit>(*window, "txtRefresh")->setText("1");
    std::size_t callsAtClose = 0;
    connect(window.get(), &QDialog::finished, [&] { callsAtClose = fake.calls.size(); });
    fake.duringWrite = [&](std::int64_t written) {
        if (written == 8) {
            // A screen reader's Press and timer ticks fall due, and wait for the attempt.
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(goButton());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTest::qSleep(150);
        }
        if (written == 100) {
            window->endSession();
        }
    };
    fake.calls.clear();
    press("20");
    QTest::qWait(100);  // ticks and the press would run now

    const auto writes = std::int64_t(fake.callsOf(Kind::Write).size());
    QVERIFY2(writes > 100 && writes <= 108, qPrintable(QString::number(writes)));  // next look
    const std::uint64_t bytes = 20 << 20;
    const std::vector<Call> after(fake.calls.begin() + firstRelease(fake.calls) - 1,
                                  fake.calls.end());
    QCOMPARE(after,
             (std::vector<Call>{{Kind::Decommit, base, bytes}, {Kind::Release, base, bytes}}));
    QCOMPARE(callsAtClose, fake.calls.size());  // closed once the region was given back
    QVERIFY(!window->isVisible());
    QVERIFY(label("lblCantFree")->isHidden());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void tst_AttemptWhileBusy::windowSystemInputWaitsForTheAttempt() {
    // A key press and a close request as the window system delivers them: into Qt's queue,
    // to be taken out by whichever event loop runs next, the attempt's let-through included.
    using Interface = QWindowSystemInterface;
    auto* txtRefresh = control<QLineEdit>(*window, "txtRefresh");
    txtRefresh->setFocus();
    QWindow* handle = window->windowHandle();
    bool handledDuringTheAttempt = false;
    fake.duringWrite = [&](std::int64_t written) {
        if (written == 8) {
            txtRefresh->end(false);
            Interface::handleKeyEvent<Interface::AsynchronousDelivery>(
                handle, QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
            Interface::handleKeyEvent<Interface::AsynchronousDelivery>(
                handle, QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, "5");
            Interface::handleCloseEvent<Interface::AsynchronousDelivery>(handle);
            QTest::qSleep(40);  // a frame passes: the next look lets the window system through
        }
        if (written > 8 && (txtRefresh->text() != "1000" || !window->isVisible())) {
            handledDuringTheAttempt = true;
        }
    };
    fake.calls.clear();
    press("20");
    QVERIFY(!handledDuringTheAttempt);
    QCOMPARE(fake.callsOf(Kind::Write).size(), 320u);
    QTRY_COMPARE(txtRefresh->text(), QString("10005"));
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(fake.callsOf(Kind::Reserve).size(), 1u);
}

QTEST_MAIN(tst_AttemptWhileBusy)
#include "tst_attemptwhilebusy.moc"
