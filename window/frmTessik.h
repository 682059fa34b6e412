// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>

#include "HandlerQueue.h"
#include "MemoryServices.h"

class AttemptFrame;
class QLabel;
class QLineEdit;
class StatisticsPanel;

/// The program's one window: the machine's memory figures, refreshed by a timer whose period
/// the user types, and the attempt to find an amount of memory at once.
class frmTessik : public QDialog {
    Q_OBJECT

public:
    /// Builds the window and runs its start-up; `services` must outlive it.
    explicit frmTessik(MemoryServices& services, QWidget* parent = nullptr);

    /// Closes the window as the user would, when the session ends: a running attempt first
    /// stops at its next look around and gives its region back, and no handler that waits
    /// runs any more.
    void endSession();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Form_Load();
    void Timer1_Timer();
    void txtRefresh_Change();
    void UpdateStats();

    MemoryServices& services_;
    HandlerQueue handlers_;
    MemoryStatus memoryStatus;
    SystemInfo systemInfo;
    std::int32_t granularity = 0;
    QElapsedTimer sinceBudgetShown_;

    StatisticsPanel* Frame1;
    QLabel* Label1;
    QLineEdit* txtRefresh;
    AttemptFrame* Frame2;
    QTimer* Timer1;
};
