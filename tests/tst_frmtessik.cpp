// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

using Kind = FakeMemoryServices::Kind;

// Each slot works on a FakeMemoryServices and a frmTessik that init builds fresh and cleanup
// destroys, so no timer, focus or recorded call carries over from one slot to the next. The
// helpers find children by object name through control<>. goPresses counts the Reserve calls the
// fake records, so each press of Go that reaches the memory services counts once.
class tst_frmTessik : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpState();
    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void windowCannotBeResizedOrMaximized();
    void rowValues_data();
    void rowValues();
    void everyTickRewritesRowsFromOneSampleAndNeverRow7();
    void everyFigureIsExplained_data();
    void everyFigureIsExplained();

    void typingOverSelectionRestartsAtEveryPeriod();
    void backspaceFromTheEnd();
    void samePeriodRestartsTheCountdown();
    void refusedTextLeavesTimerAsItWas_data();
    void refusedTextLeavesTimerAsItWas();

    void tabCyclesTheThreeControls();
    void accessKeysMoveFocus();
    void altGPressesGo();
    void enterPressesGoFromEitherBoxAfterFocusVisitedButton();
    void escapeDoesNothing();
    void megabyteBoxTellsWhatGoWouldAccept();

private:
    void showWindow();
    QTimer* timer() { return control<QTimer>(*window, "Timer1"); }
    QLineEdit* box(const char* name) { return control<QLineEdit>(*window, name); }
    QString labelText(const QString& name) { return control<QLabel>(*window, name)->text(); }
    int goPresses() { return int(fake.callsOf(Kind::Reserve).size()); }

    // The window is built from this object. Slots such as
    // everyTickRewritesRowsFromOneSampleAndNeverRow7 change its fields after construction and
    // expect the window's next refresh to show them.
    FakeMemoryServices fake;
    std::unique_ptr<frmTessik> window;
};

// The status is filled before the window exists because construction already takes the first
// sample. startUpState finds exactly one Sample call and one system-information call without
// waiting for any tick.
void tst_frmTessik::init() {
    fake = FakeMemoryServices();
    // The two zero fields check how zero is shown: startUpState expects " Bytes" for them, with no
    // digits at all.
    fake.status = {.dwMemoryLoad = 57,
                   .dwTotalPhys = 17179869184,
                   .dwAvailPhys = 0,
                   .dwTotalPageFile = 2147483647,
                   .dwAvailPageFile = 0,
                   .dwTotalVirtual = 140737488351232,
                   .dwAvailVirtual = 140737000000000};
    window = std::make_unique<frmTessik>(fake);
}

void tst_frmTessik::cleanup() {
    // The window's child timer goes with it, so no tick from one slot reaches the fake that the
    // next init resets.
    window.reset();
}

// The wait for activation matters to the focus and key slots, which read
// QApplication::focusWidget. If the wait fails, QVERIFY returns only from showWindow, and the
// calling slot carries on.
void tst_frmTessik::showWindow() {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

// The start-up figures come from init's status, with commas as group separators. Row 7 shows
// 65,536 although init never sets a granularity, so that value comes from the info the fake starts
// with.
void tst_frmTessik::startUpState() {
    showWindow();
    QCOMPARE(window->windowTitle(), QString("Memory status"));
    const QStringList captions{
        "Percent memory load",  "Bytes of physical memory",  "Free physical memory bytes",
        "Bytes of paging file", "Free bytes of paging file", "User bytes of address space",
        "User free bytes",      "Allocation granularity"};
    const QStringList values{"57 %",
                             "17,179,869,184 Bytes",
                             " Bytes",
                             "2,147,483,647 Bytes",
                             " Bytes",
                             "140,737,488,351,232 Bytes",
                             "140,737,000,000,000 Bytes",
                             "65,536 Bytes"};
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(labelText(QString("lblCaption_%1").arg(row)), captions[row]);
        QCOMPARE(labelText(QString("lblTessik_%1").arg(row)), values[row]);
    }
    // The check goes by text, not by object name. Label1 to Label6 pass as long as their captions
    // were set, and only a visible label still reading a placeholder that begins with "Label"
    // fails.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        QVERIFY2(!label->text().startsWith("Label") || !label->isVisible(),
                 qPrintable(label->objectName()));
    }
    // The timer's period matches this box's start-up text of 1000 ms, and focus starts in this
    // box.
    QCOMPARE(box("txtRefresh")->text(), QString("1000"));
    QCOMPARE(QApplication::focusWidget(), box("txtRefresh"));
    QCOMPARE(box("txtMB")->text(), QString("1"));
    // The Go results stay empty, and lblCantFree and the progress bar stay hidden, until Go is
    // pressed.
    QCOMPARE(labelText("lblPages"), QString());
    QCOMPARE(labelText("lblBytesToFree"), QString());
    QCOMPARE(labelText("lblBaseAddr"), QString());
    QVERIFY(!control<QLabel>(*window, "lblCantFree")->isVisible());
    QVERIFY(!control<QProgressBar>(*window, "ProgressBar1")->isVisible());
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), 1000);
    QCOMPARE(fake.systemInfoCalls, 1);
    QCOMPARE(fake.callsOf(Kind::Sample).size(), 1u);
}

// Rectangles are in twips and relative to the parent, as QWidget::geometry is. txtMB and the other
// Frame2 children therefore start again near 225,315 inside their own frame.
void tst_frmTessik::controlsSitWhereTheLayoutPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");

    QTest::newRow("Frame1") << "Frame1" << QRect(90, 135, 4740, 2895);
    QTest::newRow("lblCaption_0") << "lblCaption_0" << QRect(225, 315, 2265, 285);
    QTest::newRow("lblCaption_6") << "lblCaption_6" << QRect(225, 1845, 2265, 285);
    QTest::newRow("lblTessik_6") << "lblTessik_6" << QRect(2565, 1845, 1995, 285);
    QTest::newRow("lblCaption_7") << "lblCaption_7" << QRect(225, 2115, 2265, 285);
    QTest::newRow("lblTessik_7") << "lblTessik_7" << QRect(2565, 2115, 1995, 285);
    QTest::newRow("Label1") << "Label1" << QRect(675, 2430, 2400, 285);
    QTest::newRow("txtRefresh") << "txtRefresh" << QRect(2970, 2430, 600, 285);
    QTest::newRow("Frame2") << "Frame2" << QRect(90, 3195, 4740, 1410);
    QTest::newRow("txtMB") << "txtMB" << QRect(225, 315, 465, 285);
    QTest::newRow("Label2") << "Label2" << QRect(765, 337, 285, 240);
    QTest::newRow("cbFree") << "cbFree" << QRect(1080, 292, 600, 330);
    QTest::newRow("lblCantFree") << "lblCantFree" << QRect(1845, 315, 2760, 285);
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(1890, 330, 2685, 255);
    QTest::newRow("Label4") << "Label4" << QRect(225, 720, 1590, 195);
    QTest::newRow("lblPages") << "lblPages" << QRect(135, 990, 465, 195);
    QTest::newRow("Label5") << "Label5" << QRect(630, 990, 600, 195);
    QTest::newRow("lblBytesToFree") << "lblBytesToFree" << QRect(1260, 990, 870, 195);
    QTest::newRow("Label6") << "Label6" << QRect(2205, 990, 1185, 195);
    QTest::newRow("lblBaseAddr") << "lblBaseAddr" << QRect(3420, 990, 1275, 195);
}

// Each twips edge is compared with the pixel value times 15. For example, lblCaption_0's width of
// 2265 twips is exactly 151 px. Label2's y of 337 twips passes at 22 px (330 twips, 7 off) or at
// 23 px (345 twips, 8 off).
void tst_frmTessik::controlsSitWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    const QRect pixels = control<QWidget>(*window, name)->geometry();
    // Within half a pixel of the twips, 15 to the pixel.
    QVERIFY2(qAbs(pixels.x() * 15 - twips.x()) <= 8 && qAbs(pixels.y() * 15 - twips.y()) <= 8 &&
                 qAbs(pixels.width() * 15 - twips.width()) <= 8 &&
                 qAbs(pixels.height() * 15 - twips.height()) <= 8,
             qPrintable(QString("%1,%2 %3x%4 px")
                            .arg(pixels.x())
                            .arg(pixels.y())
                            .arg(pixels.width())
                            .arg(pixels.height())));
}

void tst_frmTessik::windowCannotBeResizedOrMaximized() {
    showWindow();
    // 326 by 316 pixels is 4890 by 4740 twips. With the minimum size equal to the maximum, the
    // later showMaximized must leave the size as it was.
    QCOMPARE(window->size(), QSize(326, 316));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    window->showMaximized();
    QCOMPARE(window->size(), QSize(326, 316));
    // Captions align left, while the two figures Go fills in align right.
    QVERIFY(control<QLabel>(*window, "lblCaption_0")->alignment() & Qt::AlignLeft);
    QVERIFY(control<QLabel>(*window, "lblPages")->alignment() & Qt::AlignRight);
    QVERIFY(control<QLabel>(*window, "lblBytesToFree")->alignment() & Qt::AlignRight);
}

// Zero prints with no digits, for percent and bytes alike. The rows at and after 2^31 catch a
// value read as signed 32-bit, which would make 2,147,483,648 negative. The row past 2^32 catches
// a value cut to 32 bits, which would turn 4,294,967,297 into 1.
void tst_frmTessik::rowValues_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("load 0") << 0 << 0ull << " %";
    QTest::newRow("load 57") << 0 << 57ull << "57 %";
    QTest::newRow("load 100") << 0 << 100ull << "100 %";
    QTest::newRow("zero bytes") << 1 << 0ull << " Bytes";
    QTest::newRow("largest 32-bit") << 2 << 2147483647ull << "2,147,483,647 Bytes";
    QTest::newRow("2^31 is not negative") << 3 << 2147483648ull << "2,147,483,648 Bytes";
    QTest::newRow("above 2^32") << 4 << 4294967297ull << "4,294,967,297 Bytes";
    QTest::newRow("address space") << 5 << 140737488351232ull << "140,737,488,351,232 Bytes";
    QTest::newRow("free address space") << 6 << 999ull << "999 Bytes";
}

void tst_frmTessik::rowValues() {
    QFETCH(int, row);
    QFETCH(quint64, value);
    QFETCH(QString, shown);
    // Pointers to members are indexed by row. Row 0 holds nullptr because the load is a 32-bit
    // field that is set on its own below. Row 7 has no entry because the data never uses it.
    std::uint64_t MemoryStatus::*fields[] = {
        nullptr,
        &MemoryStatus::dwTotalPhys,
        &MemoryStatus::dwAvailPhys,
        &MemoryStatus::dwTotalPageFile,
        &MemoryStatus::dwAvailPageFile,
        &MemoryStatus::dwTotalVirtual,
        &MemoryStatus::dwAvailVirtual,
    };
    if (row == 0) {
        fake.status.dwMemoryLoad = std::uint32_t(value);
    } else {
        fake.status.*fields[row] = value;
    }
    // A separate window, built after the field is set, shows it from its constructor's sample
    // without waiting for a tick. The fixture's window, built earlier by init, keeps the old
    // figures.
    frmTessik fresh(fake);
    QCOMPARE(control<QLabel>(fresh, QString("lblTessik_%1").arg(row))->text(), shown);
}

// At a 20 ms period, the QTRY macros, which retry for a few seconds, see many ticks. Rows 0 and 2
// change together because both come from one sample. The granularity set to 4096 never shows: row
// 7 keeps 65,536, and the system information is read only once, at start-up. Waiting for three
// more samples before reading row 7 makes sure ticks have passed.
void tst_frmTessik::everyTickRewritesRowsFromOneSampleAndNeverRow7() {
    box("txtRefresh")->setText("20");
    fake.status.dwAvailPhys = 123456789;
    fake.status.dwMemoryLoad = 12;
    fake.info.dwAllocationGranularity = 4096;
    const std::size_t samplesBefore = fake.callsOf(Kind::Sample).size();
    QTRY_COMPARE(labelText("lblTessik_2"), QString("123,456,789 Bytes"));
    QCOMPARE(labelText("lblTessik_0"), QString("12 %"));
    QTRY_VERIFY(fake.callsOf(Kind::Sample).size() >= samplesBefore + 3);
    QCOMPARE(labelText("lblTessik_7"), QString("65,536 Bytes"));
    QCOMPARE(fake.systemInfoCalls, 1);
}

// The expected sources differ by platform. On Windows they are API fields; elsewhere they are
// /proc/meminfo fields and other places the figure is read from.
void tst_frmTessik::everyFigureIsExplained_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("source");  // where the note says the figure comes from

#ifdef Q_OS_WIN
    QTest::newRow("load") << 0 << "dwMemoryLoad of GlobalMemoryStatusEx";
    QTest::newRow("physical memory") << 1 << "ullTotalPhys";
    QTest::newRow("free physical memory") << 2 << "ullAvailPhys";
    QTest::newRow("swap") << 3 << "ullTotalPageFile";
    QTest::newRow("free swap") << 4 << "ullAvailPageFile";
    QTest::newRow("address space") << 5 << "ullTotalVirtual";
    QTest::newRow("free address space") << 6 << "ullAvailVirtual";
    QTest::newRow("granularity") << 7 << "dwAllocationGranularity of GetSystemInfo";
#else
    QTest::newRow("load") << 0 << "MemTotal less MemAvailable";
    QTest::newRow("physical memory") << 1 << "MemTotal in /proc/meminfo";
    QTest::newRow("free physical memory") << 2 << "MemFree in /proc/meminfo";
    QTest::newRow("swap") << 3 << "SwapTotal in /proc/meminfo";
    QTest::newRow("free swap") << 4 << "SwapFree in /proc/meminfo";
    QTest::newRow("address space") << 5 << "(ulimit -v)";
    QTest::newRow("free address space") << 6 << "VmSize";
    QTest::newRow("granularity") << 7 << "page size";
#endif
}

// One note per row serves as the tooltip and accessible description of both its caption and its
// value. No two rows may share a note.
void tst_frmTessik::everyFigureIsExplained() {
    QFETCH(int, row);
    QFETCH(QString, source);
    auto* caption = control<QLabel>(*window, QString("lblCaption_%1").arg(row));
    auto* value = control<QLabel>(*window, QString("lblTessik_%1").arg(row));
    const QString note = caption->toolTip();
    QVERIFY2(note.contains(source), qPrintable(note));
    QCOMPARE(caption->accessibleDescription(), note);
    QCOMPARE(value->toolTip(), note);
    QCOMPARE(value->accessibleDescription(), note);
    for (int other = 0; other < 8; ++other) {
        if (other != row) {
            QVERIFY(control<QLabel>(*window, QString("lblCaption_%1").arg(other))->toolTip() !=
                    note);
        }
    }
}

// Typing "2500" over the selection changes the text four times, to "2", "25", "250" and "2500".
// Each change must leave the timer running at that many milliseconds; -1 would record a stopped
// timer. A remaining time above 2000 ms shows the last restart used 2500.
void tst_frmTessik::typingOverSelectionRestartsAtEveryPeriod() {
    showWindow();
    QList<int> periods;
    connect(box("txtRefresh"), &QLineEdit::textChanged, this,
            [&] { periods << (timer()->isActive() ? timer()->interval() : -1); });
    box("txtRefresh")->selectAll();
    QTest::keyClicks(box("txtRefresh"), "2500");
    QCOMPARE(periods, (QList<int>{2, 25, 250, 2500}));
    QVERIFY(timer()->remainingTime() > 2000);
}

// From "1000", four backspaces give "100", "10", "1" and "". The periods recorded are therefore
// 100, 10, 1 and, for the empty text, the 1 ms still in force. More than ten further samples show
// the timer keeps ticking at that period.
void tst_frmTessik::backspaceFromTheEnd() {
    showWindow();
    QList<int> periods;
    connect(box("txtRefresh"), &QLineEdit::textChanged, this,
            [&] { periods << timer()->interval(); });
    box("txtRefresh")->end(false);
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(box("txtRefresh"), Qt::Key_Backspace);
    }
    QCOMPARE(box("txtRefresh")->text(), QString());
    // The empty box does not convert: the timer goes on at the last period.
    QCOMPARE(periods, (QList<int>{100, 10, 1, 1}));
    QVERIFY(timer()->isActive());
    const std::size_t samples = fake.callsOf(Kind::Sample).size();
    QTRY_VERIFY(fake.callsOf(Kind::Sample).size() > samples + 10);
}

// After 500 ms of the first 1000 ms period, less than 600 ms remain. "01000" converts to the same
// 1000, and a remaining time above 900 ms shows the countdown restarted even though the interval
// did not change.
void tst_frmTessik::samePeriodRestartsTheCountdown() {
    showWindow();
    QTest::qWait(500);
    QVERIFY(timer()->remainingTime() < 600);
    box("txtRefresh")->home(false);
    QTest::keyClick(box("txtRefresh"), Qt::Key_0);  // "01000": the same 1000 ms
    QCOMPARE(timer()->interval(), 1000);
    QVERIFY(timer()->remainingTime() > 900);
}

// "2147483648" is one past the largest signed 32-bit integer.
void tst_frmTessik::refusedTextLeavesTimerAsItWas_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-5";
    QTest::newRow("letters") << "abc";
    QTest::newRow("digits then letters") << "12a";
    QTest::newRow("beyond 32 bits") << "2147483648";
    QTest::newRow("empty") << "";
}

// The window is never shown here, yet its timer runs. After the 400 ms wait, a restart would read
// close to 1000 ms remaining, so a reading below 700 shows the countdown went on.
void tst_frmTessik::refusedTextLeavesTimerAsItWas() {
    QFETCH(QString, text);
    QTest::qWait(400);
    box("txtRefresh")->setText(text);
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), 1000);
    QVERIFY(timer()->remainingTime() < 700);  // not restarted
}

// Focus starts on txtRefresh, so four Tabs visit txtMB, cbFree, txtRefresh and txtMB again. The
// second loop checks that no other child takes focus by Tab.
void tst_frmTessik::tabCyclesTheThreeControls() {
    showWindow();
    const QList<QWidget*> cycle{box("txtMB"), control<QPushButton>(*window, "cbFree"),
                                box("txtRefresh"), box("txtMB")};
    for (QWidget* next : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const bool focusable = widget->focusPolicy() & Qt::TabFocus;
        QCOMPARE(focusable, cycle.contains(widget));
    }
}

// Alt+A lands on txtMB and Alt+D on txtRefresh. The second round starts on cbFree, so Frame2's
// last focused child is the button, and Alt+A must still reach txtMB. None of these keys counts as
// a press of Go.
void tst_frmTessik::accessKeysMoveFocus() {
    showWindow();
    auto* cbFree = control<QPushButton>(*window, "cbFree");
    cbFree->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), box("txtMB"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), box("txtRefresh"));
    // Again after the frame's last focused child was the button.
    cbFree->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), box("txtMB"));
    QCOMPARE(goPresses(), 0);
}

// QTRY_COMPARE retries, so the press may register after the key event has returned.
void tst_frmTessik::altGPressesGo() {
    showWindow();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE(goPresses(), 1);
}

// Traced from txtRefresh: three Tabs come back to txtRefresh, where Return makes press 1. Two Tabs
// reach cbFree, whose Return makes press 2. Two more reach txtMB, where keypad Enter makes press
// 3.
void tst_frmTessik::enterPressesGoFromEitherBoxAfterFocusVisitedButton() {
    showWindow();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // on the button
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // back in txtRefresh
    QCOMPARE(QApplication::focusWidget(), box("txtRefresh"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(goPresses(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // on the button itself
    QCOMPARE(goPresses(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box("txtMB"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QCOMPARE(goPresses(), 3);
}

// Escape must neither close the window, move focus off txtRefresh nor press Go.
void tst_frmTessik::escapeDoesNothing() {
    showWindow();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    QCOMPARE(QApplication::focusWidget(), box("txtRefresh"));
    QCOMPARE(goPresses(), 0);
}

// The first note is checked before showWindow, from the room figures the fake starts with. 3000
// MiB plus 123 bytes reads as 3,000 MB, with the odd bytes not showing. 2^40 bytes reads as
// 1,048,576 MB, so a MB here is 2^20 bytes. The 5 ms period lets the tooltip follow each change of
// roomFigures within the QTRY wait.
void tst_frmTessik::megabyteBoxTellsWhatGoWouldAccept() {
    // Told at start-up, then with every refresh: how much, and what holds it there.
    QCOMPARE(box("txtMB")->toolTip(),
             QString("\"Go!\" would accept nothing now: what memory and disk swap can give, "
                     "less 2% kept for the system."));
    fake.roomFigures.budget = 3000ull * 1024 * 1024 + 123;
    fake.roomFigures.bound = {.kind = BudgetBound::Kind::Guard, .by = "earlyoom", .line = "10%"};
    showWindow();
    box("txtRefresh")->setText("5");
    const QString note = "\"Go!\" would accept up to 3,000 MB now: earlyoom's 10% line.";
    QTRY_COMPARE(box("txtMB")->toolTip(), note);
    QCOMPARE(box("txtMB")->accessibleDescription(), note);
    fake.roomFigures.budget = 1024ull * 1024 * 1024 * 1024;
    fake.roomFigures.bound = {
        .kind = BudgetBound::Kind::ControlGroup, .by = "memory.high", .line = {}};
    QTRY_COMPARE(box("txtMB")->toolTip(),
                 QString("\"Go!\" would accept up to 1,048,576 MB now: the memory control "
                         "group's memory.high."));
    // The same budget held elsewhere is told too.
    fake.roomFigures.bound = {
        .kind = BudgetBound::Kind::AssumedGuard, .by = "earlyoom", .line = "10%"};
    fake.roomFigures.guardsOutOfSight = "PID namespace";
    QTRY_COMPARE(box("txtMB")->toolTip(),
                 QString("\"Go!\" would accept up to 1,048,576 MB now: earlyoom's 10% line, "
                         "assumed where guards are out of sight (PID namespace)."));
}

QTEST_MAIN(tst_frmTessik)
#include "tst_frmtessik.moc"
