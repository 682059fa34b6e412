// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "BlockProgressBar.h"
#include "FittedLabel.h"
#include "FreeMemoryRequest.h"
#include "ScreenFrame.h"
#include "TextServices.h"
#include "Twips.h"

namespace {

// Every 256 KiB of writes the attempt looks at the clock: a few nanoseconds, where writing
// them takes tens of microseconds.
constexpr std::uint64_t lookAroundBytes = 256 * 1024;

// Every 64 MiB, and at least once a frame of the screen, it asks whether the rest can still
// be backed: a few reads of /proc, lost among the writes.
constexpr std::uint64_t roomCheckBytes = 64 * 1024 * 1024;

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
    addLabel(this, "Label2", QStringLiteral("MB"), twipsRect(765, 337, 285, 240))->setBuddy(txtMB);

    cbFree = new QPushButton(QStringLiteral("&Go!"), this);
    cbFree->setObjectName(QStringLiteral("cbFree"));
    cbFree->setGeometry(twipsRect(1080, 292, 600, 330));
    // Only now that the button sits in its dialog: made default earlier, the dialog would not
    // know it, and the button would stop being default once it had had the focus.
    cbFree->setDefault(true);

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
        txtMB->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return QGroupBox::event(event);
}

void AttemptFrame::cbFree_Click() {
    const std::optional<std::int32_t> megabytes = textToInt32(txtMB->text());
    if (!megabytes) {
        return;  // not a number: nothing to say
    }
    const FreeMemoryRequest request = sizeFreeMemoryRequest(*megabytes, granularity_);
    if (request.allocBytes <= 0) {
        showMessage(QStringLiteral("Not a valid positive number"));
        return;
    }
    if (static_cast<std::uint64_t>(request.allocBytes) <= memoryStatus_.dwAvailPhys) {
        showMessage(QStringLiteral("That amount is already free"));
        return;
    }
    lblPages->setText(groupedNumberText(request.blockCount));
    lblBytesToFree->setText(groupedNumberText(request.allocBytes));
    lblCantFree->hide();
    touchRegion(request);
}

void AttemptFrame::touchRegion(const FreeMemoryRequest& request) {
    const auto allocBytes = static_cast<std::uint64_t>(request.allocBytes);
    ProgressBar1->startBlocks(request.blockCount);
    ProgressBar1->show();
    // Two bytes a character, 0x61 0x00; a block takes `granularity` bytes of it, so that many
    // bytes are all the text needs.
    const QString fillText((granularity_ + 1) / 2, QChar(u'a'));

    const std::uintptr_t baseAddress = services_.reserve(allocBytes);
    if (baseAddress == 0) {
        ProgressBar1->hide();  // it lies over the message
        showMessage(QStringLiteral("MEM_RESERVE failed"));
        return;
    }
    lblBaseAddr->setText(groupedNumberText(baseAddress));
    window()->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    if (!services_.commit(baseAddress, allocBytes)) {
        services_.release(baseAddress, allocBytes);
        ProgressBar1->hide();
        QApplication::restoreOverrideCursor();
        showMessage(QStringLiteral("MEM_COMMIT failed"));
        return;
    }
    stopRequested_ = false;
    const Written written = writeBlocks(baseAddress, allocBytes, fillText.constData());
    services_.decommit(baseAddress, allocBytes);
    services_.release(baseAddress, allocBytes);

    ProgressBar1->hide();
    if (written != Written::All) {
        QApplication::restoreOverrideCursor();
        if (written == Written::RoomLost) {
            // The memory could not be committed after all.
            showMessage(QStringLiteral("MEM_COMMIT failed"));
        }
        return;
    }
    updateStats_();
    QApplication::restoreOverrideCursor();
}

AttemptFrame::Written AttemptFrame::writeBlocks(std::uintptr_t baseAddress,
                                                std::uint64_t allocBytes, const void* fillAddress) {
    const std::uintptr_t end = baseAddress + allocBytes;
    const std::int64_t blocksPerLook = std::max<std::int64_t>(1, lookAroundBytes / granularity_);
    const std::int64_t looksPerRoomCheck =
        std::max<std::int64_t>(1, roomCheckBytes / (blocksPerLook * granularity_));
    const qint64 frameNanoseconds = screenFrameNanoseconds(*this);
    QElapsedTimer sinceLetThrough;
    sinceLetThrough.start();

    std::int64_t blocksDone = 0;
    std::int64_t nextLook = blocksPerLook;
    std::int64_t looksToRoomCheck = looksPerRoomCheck;
    for (std::uintptr_t writeAddress = baseAddress; writeAddress < end;
         writeAddress += granularity_) {
        services_.write(writeAddress, fillAddress, granularity_);
        ProgressBar1->setBlocksDone(++blocksDone);
        if (blocksDone < nextLook) {
            continue;
        }
        // A look around: the clock, and now and then a question to the memory services.
        nextLook += blocksPerLook;
        const std::uint64_t bytesLeft = end - writeAddress - granularity_;
        if (bytesLeft == 0) {
            break;
        }
        if (stopRequested_) {
            return Written::Stopped;
        }
        const bool frameOver = sinceLetThrough.nsecsElapsed() >= frameNanoseconds;
        if (frameOver || --looksToRoomCheck == 0) {
            looksToRoomCheck = looksPerRoomCheck;
            if (!services_.canStillBack(bytesLeft)) {
                return Written::RoomLost;
            }
        }
        if (frameOver) {
            // Pings, exposures and screen readers' questions are answered. Key presses, clicks
            // and close requests stay in the window system's queue, and the window's handlers
            // wait for this one to end.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sinceLetThrough.start();
        }
    }
    return Written::All;
}

void AttemptFrame::showMessage(const QString& message) {
    lblCantFree->setText(message);
    lblCantFree->show();
}
