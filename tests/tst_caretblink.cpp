// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <memory>

#include "CaretBlinkTimeout.h"
#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

using namespace std::chrono_literals;

namespace {

// The caret blinks until this much time passes with no input; the tests wait timeout.count()
// milliseconds, 1000, or that plus 300, to get past it.
constexpr auto timeout = 1000ms;
// A nonzero flash time on the style hints gives a blinking caret.
// caretTheDesktopHoldsStillStaysStill passes 0 instead, for a desktop whose caret never blinks.
constexpr int blinkingFlashTime = 1000;

// Counts the paint events a widget gets: what the machine pays for a caret.
class PaintCounter : public QObject {
public:
    // Total Paint events seen while the filter is installed; it is read only after the filter is
    // removed.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The bool adds 1 for a Paint event and 0 for anything else. Returning false lets every
        // event still reach the box, so watching does not change what it draws.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace

class tst_CaretBlink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blinksThenHoldsStillAndVisible();
    void inputMakesItBlinkAgain_data();
    void inputMakesItBlinkAgain();
    void caretTheDesktopHoldsStillStaysStill();

private:
    void start(int platformFlashTime);
    void emptyTheIntervalBox();
    bool caretShown();
    std::pair<int, int> caretShownAndHiddenOver(std::chrono::milliseconds span);

    FakeMemoryServices fake;
    std::unique_ptr<CaretBlinkTimeout> caretBlinkTimeout;
    std::unique_ptr<frmTessik> window;
    QLineEdit* box = nullptr;
};

void tst_CaretBlink::init() {
    // Each test function, and each data row, starts from fresh fake memory figures.
    fake = FakeMemoryServices();
}

void tst_CaretBlink::cleanup() {
    // Tears down in the reverse of the order start builds them: the window first, then the blink
    // timeout.
    window.reset();
    caretBlinkTimeout.reset();
}

void tst_CaretBlink::start(int platformFlashTime) {
    // The platform flash time is set before the timeout and the window exist.
    QGuiApplication::styleHints()->setCursorFlashTime(platformFlashTime);
    caretBlinkTimeout = std::make_unique<CaretBlinkTimeout>(timeout);
    window = std::make_unique<frmTessik>(fake);
    box = control<QLineEdit>(*window, "txtRefresh");
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The caret is drawn only in the focused box, so every later sample depends on txtRefresh
    // holding focus.
    QVERIFY(box->hasFocus());
}

// With the box empty, every dark pixel inside its frame is the caret.
void tst_CaretBlink::emptyTheIntervalBox() {
    // Ctrl+A selects all, so the Backspace that follows deletes the whole text rather than one
    // character.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), QString());
}

bool tst_CaretBlink::caretShown() {
    const QImage image = box->grab().toImage();
    // Trims 3 pixels from each edge so the frame's own dark lines are not taken for the caret.
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                return true;
            }
        }
    }
    return false;
}

std::pair<int, int> tst_CaretBlink::caretShownAndHiddenOver(std::chrono::milliseconds span) {
    int shown = 0;
    int hidden = 0;
    // One sample every 50 ms: a span of 1200 ms gives 24 samples, split between shown and hidden.
    for (auto waited = 0ms; waited < span; waited += 50ms) {
        QTest::qWait(50);
        (caretShown() ? shown : hidden) += 1;
    }
    return {shown, hidden};
}

void tst_CaretBlink::blinksThenHoldsStillAndVisible() {
    start(blinkingFlashTime);
    emptyTheIntervalBox();
    // 1200 ms is longer than one 1000 ms flash period, so a blinking caret must be caught both
    // drawn and not drawn.
    const auto [shownWhileBlinking, hiddenWhileBlinking] = caretShownAndHiddenOver(1200ms);
    QVERIFY(shownWhileBlinking > 0);
    QVERIFY(hiddenWhileBlinking > 0);

    QTest::qWait(timeout.count());
    PaintCounter counter;
    box->installEventFilter(&counter);
    QTest::qWait(1500);
    box->removeEventFilter(&counter);
    // No paint at all over 1.5 s after the timeout shows the caret has stopped. caretShown then
    // shows it stopped in its visible state.
    QCOMPARE(counter.paints, 0);
    QVERIFY(caretShown());
}

void tst_CaretBlink::inputMakesItBlinkAgain_data() {
    QTest::addColumn<bool>("click");
    QTest::newRow("key press") << false;
    QTest::newRow("click in the box") << true;
}

void tst_CaretBlink::inputMakesItBlinkAgain() {
    QFETCH(bool, click);
    start(blinkingFlashTime);
    emptyTheIntervalBox();
    // 1300 ms puts the box past the timeout, so all 24 samples must find the caret shown.
    QTest::qWait(timeout.count() + 300);
    const auto [shownWhileStill, hiddenWhileStill] = caretShownAndHiddenOver(1200ms);
    QCOMPARE(hiddenWhileStill, 0);

    if (click) {
        QTest::mouseClick(box, Qt::LeftButton);
    } else {
        // Home on an empty box changes nothing, so the only thing that can restart the blinking is
        // that input arrived.
        QTest::keyClick(box, Qt::Key_Home);
    }
    const auto [shownAgain, hiddenAgain] = caretShownAndHiddenOver(1200ms);
    QVERIFY(shownAgain > 0);
    QVERIFY(hiddenAgain > 0);
}

void tst_CaretBlink::caretTheDesktopHoldsStillStaysStill() {
    start(0);
    emptyTheIntervalBox();
    QTest::qWait(timeout.count() + 300);
    // Input after the timeout still must not start a blink when the platform flash time is 0.
    QTest::keyClick(box, Qt::Key_Home);
    const auto [shown, hidden] = caretShownAndHiddenOver(1200ms);
    QVERIFY(shown > 0);
    QCOMPARE(hidden, 0);
}

QTEST_MAIN(tst_CaretBlink)
#include "tst_caretblink.moc"
