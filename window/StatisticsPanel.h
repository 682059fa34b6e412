// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <array>
#include <cstdint>

#include "MemoryServices.h"

class QLabel;

/// The frame of the eight statistics rows: a caption and a value each.
class StatisticsPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit StatisticsPanel(QWidget* parent);

    /// Rewrites rows 0 to 6, all fourteen labels, from one sample.
    void showMemoryStatus(const MemoryStatus& status);

    /// Writes row 7.
    void showGranularity(std::int32_t granularity);

private:
    void showRow(int row, std::uint64_t value, const QString& separator);

    std::array<QLabel*, 8> lblCaption{};
    std::array<QLabel*, 8> lblTessik{};
};
