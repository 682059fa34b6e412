// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatisticsPanel.h"

#include <QLabel>

#include "FigureNotes.h"
#include "StatisticsRows.h"
#include "TextServices.h"
#include "Twips.h"

StatisticsPanel::StatisticsPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Current memory statistics"), parent) {
    setObjectName(QStringLiteral("Frame1"));
    // Each figure becomes (twips + 7) / 15 logical pixels: 90, 135, 4740, 2895 give 6, 9, 316,
    // 193.
    setGeometry(twipsRect(90, 135, 4740, 2895));
    for (int row = 0; row < 8; ++row) {
        // Row 7 stands a little apart from the live rows above it.
        const int top = row < 7 ? 315 + 255 * row : 2115;
        // The labels are children of the panel, so Qt deletes them with it; the arrays only point
        // at them.
        lblCaption[row] = new QLabel(this);
        lblCaption[row]->setObjectName(QStringLiteral("lblCaption_%1").arg(row));
        lblCaption[row]->setGeometry(twipsRect(225, top, 2265, 285));
        lblTessik[row] = new QLabel(this);
        lblTessik[row]->setObjectName(QStringLiteral("lblTessik_%1").arg(row));
        lblTessik[row]->setGeometry(twipsRect(2565, top, 1995, 285));
        // Screen readers then read each figure with its caption.
        lblCaption[row]->setBuddy(lblTessik[row]);
        // The same note goes on both labels, so hovering over either shows it.
        const QString note = figureNote(row);
        for (QLabel* label : {lblCaption[row], lblTessik[row]}) {
            label->setToolTip(note);
            label->setAccessibleDescription(note);
        }
    }
}

void StatisticsPanel::showMemoryStatus(const MemoryStatus& status) {
    // Asked of the locale once a refresh rather than once a figure.
    const QString separator = systemGroupSeparator();
    // Only rows 0 to 6 are written, so a refresh leaves row 7, the granularity, as showGranularity
    // set it.
    const auto figures = statisticsFigures(status, 0);
    for (int row = 0; row < 7; ++row) {
        showRow(row, figures[row], separator);
    }
}

void StatisticsPanel::showGranularity(std::int32_t granularity) {
    showRow(7, static_cast<std::uint64_t>(granularity), systemGroupSeparator());
}

void StatisticsPanel::showRow(int row, std::uint64_t value, const QString& separator) {
    // The constructor leaves both labels empty; a row's caption appears along with its first
    // figure.
    lblCaption[row]->setText(statisticsCaptions()[row]);
    lblTessik[row]->setText(statisticsValue(row, value, separator));
}
