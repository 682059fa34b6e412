// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptFrame.h"

#include "BudgetBoundText.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>

#include "BlockProgressBar.h"
#include "FittedLabel.h"
#include "FreeMemoryRequest.h"
#include "ScreenFrame.h"
#include "TextServices.h"
#include "Twips.h"

namespace {

// The label is parented to the frame, which owns it. Vertical centring is always added to the
// alignment given.
QLabel* addLabel(QWidget* frame, const char* name, const QString& text, QRect geometry,
                 Qt::Alignment alignment = Qt::AlignLeft) {
    auto* label = new QLabel(text, frame);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

FittedLabel* addFittedLabel(QWidget* frame, const char* name, QRect geometry) {
    auto* label = new FittedLabel(frame);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

}  // namespace

// The frame keeps references to services, granularity and memoryStatus, so their owner must
// outlive it. The granularity and status are read at each click, not copied here.
AttemptFrame::AttemptFrame(MemoryServices& services, const std::int32_t& granularity,
                           const MemoryStatus& memoryStatus, std::function<void()> updateStats,
                           QWidget* parent)
    : QGroupBox(QStringLiteral("&Attempt to reach a target amount of free memory"), parent),
      services_(services),
      granularity_(granularity),
      memoryStatus_(memoryStatus),
      updateStats_(std::move(updateStats)) {
    setObjectName(QStringLiteral("Frame2"));
    setGeometry(twipsRect(90, 3195, 4740, 1410));

    txtMB = new QLineEdit(QStringLiteral("1"), this);
    txtMB->setObjectName(QStringLiteral("txtMB"));
    txtMB->setGeometry(twipsRect(225, 315, 465, 285));
    // Label2 is the buddy label of the megabyte box.
    addLabel(this, "Label2", QStringLiteral("MB"), twipsRect(765, 337, 285, 240))->setBuddy(txtMB);

    cbFree = new QPushButton(QStringLiteral("&Go!"), this);
    cbFree->setObjectName(QStringLiteral("cbFree"));
    cbFree->setGeometry(twipsRect(1080, 292, 600, 330));
    // Only now that the button sits in its dialog: made default earlier, the dialog would not
    // know it, and the button would stop being default once it had had the focus.
    cbFree->setDefault(true);

    // The message label and the progress bar occupy nearly the same spot. Both start hidden and
    // are shown one at a time.
    lblCantFree = addLabel(this, "lblCantFree", QString(), twipsRect(1845, 315, 2760, 285));
    lblCantFree->hide();
    ProgressBar1 = new BlockProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twipsRect(1890, 330, 2685, 255));
    ProgressBar1->hide();

    auto* Label4 = addLabel(this, "Label4", QStringLiteral("Memory Allocated:"),
                            twipsRect(225, 720, 1590, 195));
    lblPages = addFittedLabel(this, "lblPages", twipsRect(135, 990, 465, 195));
    auto* Label5 =
        addLabel(this, "Label5", QStringLiteral("Pages ="), twipsRect(630, 990, 600, 195));
    lblBytesToFree = addFittedLabel(this, "lblBytesToFree", twipsRect(1260, 990, 870, 195));
    auto* Label6 = addLabel(this, "Label6", QStringLiteral("Bytes at address"),
                            twipsRect(2205, 990, 1185, 195));
    lblBaseAddr = addFittedLabel(this, "lblBaseAddr", twipsRect(3420, 990, 1275, 195));
    lblBaseAddr->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // What a screen reader reads each result figure with.
    Label4->setBuddy(lblBytesToFree);
    Label5->setBuddy(lblPages);
    Label6->setBuddy(lblBaseAddr);
}

bool AttemptFrame::event(QEvent* event) {
    // The frame's access key goes to the megabyte box, not back to whichever child of the
    // frame had the focus last.
    if (event->type() == QEvent::Shortcut) {
        // The event is consumed, so QGroupBox's own handling of its access key does not run.
        txtMB->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return QGroupBox::event(event);
}

void AttemptFrame::showBudget(const MemoryRoom& room) {
    // The budget is truncated to whole MiB: 1.9 MiB shows as "nothing".
    const std::uint64_t megabytes = room.budget / (1024 * 1024);
    const QString accepted = megabytes == 0
                                 ? QStringLiteral("nothing")
                                 : QStringLiteral("up to %1 MB").arg(groupedNumberText(megabytes));
    const QString note =
        QStringLiteral("\"Go!\" would accept %1 now: %2.").arg(accepted, budgetBoundText(room));
    // The tooltip and the accessible description are set only when the text changes, so repeated
    // calls with the same room change nothing.
    if (note != txtMB->toolTip()) {
        txtMB->setToolTip(note);
        txtMB->setAccessibleDescription(note);
    }
}

void AttemptFrame::cbFree_Click() {
    const std::optional<std::int32_t> megabytes = textToInt32(txtMB->text());
    // Text that is not a 32-bit number is ignored silently. A 0 does parse and is refused by the
    // check below with a message.
    if (!megabytes) {
        return;  // not a number: nothing to say
    }
    const FreeMemoryRequest request = sizeFreeMemoryRequest(*megabytes, granularity_);
    // The request is checked against the available physical memory held in memoryStatus_ at the
    // time of the click.
    const AttemptOutcome checked = checkFreeMemoryRequest(request, memoryStatus_.dwAvailPhys);
    // When the request is refused, the figures of the previous attempt stay shown.
    if (checked != AttemptOutcome::Done) {
        showMessage(checked);
        return;
    }
    lblPages->setText(groupedNumberText(request.blockCount));
    lblBytesToFree->setText(groupedNumberText(request.allocBytes));
    lblCantFree->hide();
    touchRegion(request);
}

void AttemptFrame::touchRegion(const FreeMemoryRequest& request) {
    ProgressBar1->startBlocks(request.blockCount);
    ProgressBar1->show();
    // Cleared before each run, so that a stop asked for earlier does not end this one.
    stopRequested_ = false;
    FreeMemoryAttempt attempt(services_, granularity_,
                              std::chrono::nanoseconds(screenFrameNanoseconds(*this)));
    // The frame is itself the observer. reserved, progressed, lookAround and stopRequested are
    // called during the run.
    const AttemptOutcome outcome = attempt.run(request, *this);
    ProgressBar1->hide();  // it lies over the message
    // The wait cursor is set only in reserved(). This path returns without restoring one.
    if (outcome == AttemptOutcome::ReserveFailed) {
        showMessage(outcome);
        return;
    }
    if (outcome == AttemptOutcome::Done) {
        // The statistics are refreshed only after a run that reached Done.
        updateStats_();
    }
    // Pairs with the setOverrideCursor call in reserved().
    QApplication::restoreOverrideCursor();
    showMessage(outcome);
}

void AttemptFrame::reserved(std::uintptr_t baseAddress) {
    lblBaseAddr->setText(groupedNumberText(baseAddress));
    // Repaints at once, so that the address is on screen before the run keeps the event loop busy.
    window()->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void AttemptFrame::progressed(std::int64_t blocksDone) {
    ProgressBar1->setBlocksDone(blocksDone);
}

void AttemptFrame::lookAround() {
    // Pings, exposures and screen readers' questions are answered. Key presses, clicks and
    // close requests stay in the window system's queue, and the window's handlers wait for
    // this one to end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void AttemptFrame::showMessage(AttemptOutcome outcome) {
    const char* message = attemptMessage(outcome);
    // An outcome with an empty message leaves the label as it was.
    if (*message == '\0') {
        return;
    }
    lblCantFree->setText(QString::fromLatin1(message));
    lblCantFree->show();
}
