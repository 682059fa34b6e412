// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

/// A label of the result line. Its place was sized for figures of a few digits; a larger
/// figure is drawn in a smaller font rather than cut off, since a cut figure reads as another
/// number.
class FittedLabel : public QLabel {
    Q_OBJECT

public:
    explicit FittedLabel(QWidget* parent);

    void setText(const QString& text);
};
