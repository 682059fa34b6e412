// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <cstdint>
#include <functional>

#include "FreeMemoryAttempt.h"
#include "MemoryServices.h"

class BlockProgressBar;
class FittedLabel;
class QLabel;
class QLineEdit;
class QPushButton;

/// The frame where the user asks the system to find an amount of physical memory at once:
/// it reserves, commits, writes and releases a region of that size. A view over the attempt's
/// engine (FreeMemoryAttempt).
class AttemptFrame : public QGroupBox, private AttemptObserver {
    Q_OBJECT

public:
    /// Reads the window's granularity and last memory sample, and runs `updateStats` after
    /// an attempt that went through.
    AttemptFrame(MemoryServices& services, const std::int32_t& granularity,
                 const MemoryStatus& memoryStatus, std::function<void()> updateStats,
                 QWidget* parent);

    QLineEdit* megabytesBox() const { return txtMB; }
    QPushButton* goButton() const { return cbFree; }

    void cbFree_Click();

    /// Tells, on the megabyte box, how much "Go!" would accept now, and what holds it there.
    void showBudget(const MemoryRoom& room);

    /// Has a running attempt stop at its next look around, giving its region back and showing
    /// nothing; the next attempt runs as usual.
    void stopAttempt() { stopRequested_ = true; }

protected:
    bool event(QEvent* event) override;

private:
    void reserved(std::uintptr_t baseAddress) override;
    void progressed(std::int64_t blocksDone) override;
    void lookAround() override;
    bool stopRequested() override { return stopRequested_; }

    void touchRegion(const FreeMemoryRequest& request);
    void showMessage(AttemptOutcome outcome);

    MemoryServices& services_;
    const std::int32_t& granularity_;
    const MemoryStatus& memoryStatus_;
    std::function<void()> updateStats_;
    bool stopRequested_ = false;

    QLineEdit* txtMB;
    QPushButton* cbFree;
    QLabel* lblCantFree;
    BlockProgressBar* ProgressBar1;
    FittedLabel* lblPages;
    FittedLabel* lblBytesToFree;
    FittedLabel* lblBaseAddr;
};
