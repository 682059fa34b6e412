// SPDX-License-Identifier: GPL-3.0-or-later
#include "FittedLabel.h"

#include <QFontMetricsF>
#include <cmath>

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Starts from the parent's font each time, so a short text after a long one returns to full size.
// Example: a 20 px font, text needing 300 px, 200 px available gives floor(20 × 200 / 300) = 13
// px.
void FittedLabel::setText(const QString& text) {
    QFont fitted = parentWidget()->font();
    const qreal needed = QFontMetricsF(fitted, this).horizontalAdvance(text);
    const qreal available = contentsRect().width();
    if (needed > available) {
        // A font set in points has no pixel size, so its point size is used as the pixel count.
        const qreal pixels = fitted.pixelSize() > 0 ? fitted.pixelSize() : fitted.pointSizeF();
        fitted.setPixelSize(std::max(1, int(std::floor(pixels * available / needed))));
    }
    setFont(fitted);
    QLabel::setText(text);
}
