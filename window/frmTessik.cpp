// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmTessik.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AttemptFrame.h"
#include "StatisticsPanel.h"
#include "TextServices.h"
#include "Twips.h"

frmTessik::frmTessik(MemoryServices& services, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      services_(services) {
    setObjectName(QStringLiteral("frmTessik"));
    setWindowTitle(QStringLiteral("Memory status"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/memstatus-64.png")));
    setFixedSize(twipsToPixels(4890), twipsToPixels(4740));
    // The layout's label sizes were made for a narrow 8-point face at 96 dots per inch. Arial,
    // on Windows, has the same widths.
    QFont layoutFont;
    layoutFont.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    layoutFont.setPixelSize(11);
    layoutFont.setLetterSpacing(QFont::PercentageSpacing, 96);
    // Widths as designed, not rounded to whole pixels a glyph, as Windows' hinting would.
    layoutFont.setHintingPreference(QFont::PreferVerticalHinting);
    setFont(layoutFont);

    Frame1 = new StatisticsPanel(this);
    Label1 = new QLabel(QStringLiteral("&Display Refresh interval (msec)"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twipsRect(675, 2430, 2400, 285));
    txtRefresh = new QLineEdit(QStringLiteral("1000"), Frame1);
    txtRefresh->setObjectName(QStringLiteral("txtRefresh"));
    txtRefresh->setGeometry(twipsRect(2970, 2430, 600, 285));
    Label1->setBuddy(txtRefresh);

    Frame2 = new AttemptFrame(
        services_, granularity, memoryStatus, [this] { UpdateStats(); }, this);

    QWidget::setTabOrder(txtRefresh, Frame2->megabytesBox());
    QWidget::setTabOrder(Frame2->megabytesBox(), Frame2->goButton());

    // Idle until start-up gives it its period.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    handlers_.bind(Timer1, &QTimer::timeout, [this] { Timer1_Timer(); });
    handlers_.bind(txtRefresh, &QLineEdit::textChanged, [this] { txtRefresh_Change(); });
    handlers_.bind(Frame2->goButton(), &QPushButton::clicked, [this] { Frame2->cbFree_Click(); });

    Form_Load();
    txtRefresh->setFocus();
}

void frmTessik::keyPressEvent(QKeyEvent* event) {
    // A dialog would close on Escape; this window has no cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmTessik::endSession() {
    Frame2->stopAttempt();
    handlers_.finishWith([this] { close(); });
}

void frmTessik::Form_Load() {
    systemInfo = services_.systemInfo();
    granularity = systemInfo.dwAllocationGranularity;
    Frame1->showGranularity(granularity);
    UpdateStats();
    Timer1->start(1000);
}

void frmTessik::Timer1_Timer() {
    UpdateStats();
}

void frmTessik::txtRefresh_Change() {
    const std::optional<std::int32_t> period = textToInt32(txtRefresh->text());
    if (!period || *period <= 0) {
        return;
    }
    // Restarts the countdown even for the period in force. Every positive int is a period
    // that QTimer takes, so none is refused.
    Timer1->start(*period);
}

void frmTessik::UpdateStats() {
    memoryStatus = services_.memoryStatus();
    Frame1->showMemoryStatus(memoryStatus);
    // What "Go!" would accept means a look at swap, groups and guards: for a tooltip, once a
    // second is enough, whatever the period.
    if (!sinceBudgetShown_.isValid() || sinceBudgetShown_.elapsed() >= 1000) {
        Frame2->showBudget(services_.room());
        sinceBudgetShown_.start();
    }
}
