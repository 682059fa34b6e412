// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Controls.h"
#include "FakeMemoryServices.h"
#include "frmTessik.h"

/// Every text fits its control, at whatever scale the screen runs (QT_SCALE_FACTOR), with the
/// widest figures a 64-bit machine shows.
class tst_Layout : public QObject {
    Q_OBJECT

private slots:
    void noTextIsClipped();
};

// Every figure is pushed to its widest: a load of 100 %, 1 TiB in 13 digits, a 15-digit address
// space and a high reserve base. A 2047 MB Go fills lblPages, lblBytesToFree and lblBaseAddr, and
// lblCantFree gets a long message set by hand.
void tst_Layout::noTextIsClipped() {
    FakeMemoryServices fake;
    fake.info.dwAllocationGranularity = 4096;
    fake.status = {.dwMemoryLoad = 100,
                   .dwTotalPhys = 1099511627776,  // 1 TiB
                   .dwAvailPhys = 0,
                   .dwTotalPageFile = 1099511627776,
                   .dwAvailPageFile = 1099511627776,
                   .dwTotalVirtual = 140737488351232,
                   .dwAvailVirtual = 140737488351232};
    fake.reserveBase = 0x7fffffff0000;
    frmTessik window(fake);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    control<QLineEdit>(window, "txtMB")->setText("2047");
    control<QPushButton>(window, "cbFree")->click();
    control<QLabel>(window, "lblCantFree")->setText("That amount is already free");

    int checked = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // '&' is dropped because it marks an access key and takes no width of its own.
        const QString text = QString(label->text()).remove('&');
        const qreal width = QFontMetricsF(label->font(), label).horizontalAdvance(text);
        QVERIFY2(width <= label->contentsRect().width(),
                 qPrintable(QString("%1: \"%2\" needs %3 of %4 pixels in %5")
                                .arg(label->objectName(), text)
                                .arg(width)
                                .arg(label->contentsRect().width())
                                .arg(QFontInfo(label->font()).family())));
        ++checked;
    }
    // 16 counts the eight caption and eight value labels, and 9 counts the others. A label added
    // or lost fails here instead of going unchecked.
    QCOMPARE(checked, 16 + 9);
    for (const QGroupBox* frame : window.findChildren<QGroupBox*>()) {
        const QString title = QString(frame->title()).remove('&');
        QVERIFY(QFontMetricsF(frame->font(), frame).horizontalAdvance(title) < frame->width());
    }
    const auto* go = control<QPushButton>(window, "cbFree");
    QVERIFY(QFontMetricsF(go->font(), go).horizontalAdvance("Go!") < go->width());
    // The fixed window size must still hold once every label carries its widest text.
    QCOMPARE(window.size(), QSize(326, 316));
}

QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
