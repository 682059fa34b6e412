// SPDX-License-Identifier: GPL-3.0-or-later
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Controls.h"
#include "FakeMemoryServices.h"
#include "TextServices.h"
#include "frmTessik.h"

using Kind = FakeMemoryServices::Kind;

namespace {

// 1,048,576 copies of the digit 7, far past anything 32 or 64 bits hold. Pasted as one block, it
// must neither convert nor hang the window.
QString hugeText() {
    return QString(1 << 20, u'7');
}

}  // namespace

/// Whatever lands in the two boxes, typed or pasted, either converts by the stated rule or
/// leaves everything as it was; the window never ends or hangs.
class tst_HostileInput : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void intervalBox_data();
    void intervalBox();
    void megabyteBox_data();
    void megabyteBox();
    void randomEditsOfTheIntervalBox();

private:
    static void hostileTexts();
    QTimer* timer() { return control<QTimer>(*window, "Timer1"); }
    QLineEdit* box(const char* name) { return control<QLineEdit>(*window, name); }

    FakeMemoryServices fake;
    std::unique_ptr<frmTessik> window;
};

// The window is shown but not waited for, since these slots use no keyboard focus.
void tst_HostileInput::init() {
    fake = FakeMemoryServices();
    window = std::make_unique<frmTessik>(fake);
    window->show();
}

void tst_HostileInput::cleanup() {
    window.reset();
}

// Both boxes share these rows. "  25 " converts with its spaces dropped, and 34 characters of
// leading zeros still give 8. Signed zeros, other bases, exponents, fractions, separators,
// non-ASCII digits, an embedded NUL and numbers past 64 bits all give nothing positive.
void tst_HostileInput::hostileTexts() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");  // 0: does not convert to a positive number

    QTest::newRow("empty") << "" << 0;
    QTest::newRow("spaces") << "   " << 0;
    QTest::newRow("spaces around") << "  25 " << 25;
    QTest::newRow("+0") << "+0" << 0;
    QTest::newRow("-0") << "-0" << 0;
    QTest::newRow("hexadecimal") << "0x10" << 0;
    QTest::newRow("exponent") << "1e3" << 0;
    QTest::newRow("fraction") << "1.5" << 0;
    QTest::newRow("group separator") << "1,000" << 0;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf16(u"\u0661\u0662") << 0;
    QTest::newRow("full-width digits") << QString::fromUtf16(u"\uFF11\uFF12") << 0;
    QTest::newRow("NUL") << QString::fromUtf16(u"1\u00002", 3) << 0;
    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << 0;
    QTest::newRow("1 MiB paste") << hugeText() << 0;
    QTest::newRow("leading zeros") << "0000000000000000000000000000000008" << 8;
}

void tst_HostileInput::intervalBox_data() {
    hostileTexts();
}

// insert over the selection changes the text in one step, as a paste does. The timer must then run
// either at the text's number or at the start-up 1000 ms.
void tst_HostileInput::intervalBox() {
    QFETCH(QString, text);
    QFETCH(int, value);
    box("txtRefresh")->selectAll();
    box("txtRefresh")->insert(text);  // as a paste does
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), value > 0 ? value : 1000);
    QVERIFY(window->isVisible());
}

void tst_HostileInput::megabyteBox_data() {
    hostileTexts();
}

// After Go there are three outcomes. A positive number reserves value × 2^20 bytes, so "  25 "
// asks for 26,214,400. A text textToInt32 accepts that is not positive shows the message. Anything
// else shows nothing and leaves lblPages empty. In every case the fake's booksBalance must hold
// and the progress bar must be hidden.
void tst_HostileInput::megabyteBox() {
    QFETCH(QString, text);
    QFETCH(int, value);
    box("txtMB")->selectAll();
    box("txtMB")->insert(text);
    control<QPushButton>(*window, "cbFree")->click();

    const QLabel* message = control<QLabel>(*window, "lblCantFree");
    if (value > 0) {
        QCOMPARE(fake.callsOf(Kind::Reserve).at(0).bytes, std::uint64_t(value) << 20);
        QVERIFY(message->isHidden());
    } else if (textToInt32(box("txtMB")->text()).has_value()) {
        QCOMPARE(message->text(), QString("Not a valid positive number"));  // the zeros
    } else {
        QVERIFY(message->isHidden());
        QCOMPARE(control<QLabel>(*window, "lblPages")->text(), QString());
    }
    QVERIFY(fake.booksBalance());
    QVERIFY(control<QProgressBar>(*window, "ProgressBar1")->isHidden());
}

// The fixed seed replays the same 3000 edits on every run. A quarter of the edits backspace at a
// random cursor position. A quarter select all and fall through, replacing the text with one
// character. Half insert one character at the cursor. The alphabet mixes digits with signs,
// blanks, separators, 'e', 'x' and a non-ASCII digit, so most texts fail to convert.
void tst_HostileInput::randomEditsOfTheIntervalBox() {
    QRandomGenerator random(20261213);
    const QString alphabet = QString::fromUtf16(u"0123456789+- \t.,e\u0661x");
    QLineEdit* interval = box("txtRefresh");
    int period = 1000;
    for (int edit = 0; edit < 3000; ++edit) {
        switch (random.bounded(4)) {
            case 0:
                interval->setCursorPosition(random.bounded(int(interval->text().size()) + 1));
                QTest::keyClick(interval, Qt::Key_Backspace);
                break;
            case 1:
                interval->selectAll();
                [[fallthrough]];
            default:
                interval->insert(alphabet[random.bounded(int(alphabet.size()))]);
        }
        // The last text that converted to a positive period is the one in force.
        if (const auto converted = textToInt32(interval->text()); converted && *converted > 0) {
            period = *converted;
        }
        QCOMPARE(timer()->interval(), period);
        QVERIFY(timer()->isActive());
    }
}

QTEST_MAIN(tst_HostileInput)
#include "tst_hostileinput.moc"
