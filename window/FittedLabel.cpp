// SPDX-License-Identifier: GPL-3.0-or-later
#include "FittedLabel.h"

#include <QFontMetricsF>
#include <cmath>

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void FittedLabel::setText(const QString& text) {
    // Starts from the parent's font each time, not the label's own, so a short text after a long
    // one returns to full size.
    QFont fitted = parentWidget()->font();
    const auto needed = [this, &text](const QFont& font) {
        return QFontMetricsF(font, this).horizontalAdvance(text);
    };
    const qreal available = contentsRect().width();
    const qreal neededAtFull = needed(fitted);
    if (neededAtFull > available) {
        // pixelSize() is -1 for a font given in points; the point size is then used as the
        // starting figure.
        const qreal pixels = fitted.pixelSize() > 0 ? fitted.pixelSize() : fitted.pointSizeF();
        // Shrinks in proportion, at least 1: an 11-pixel font needing 150 pixels where 100 are
        // free gives floor(11 * 100 / 150) = 7.
        int size = std::max(1, int(std::floor(pixels * available / neededAtFull)));
        fitted.setPixelSize(size);
        // Hinted glyphs do not shrink in proportion (Windows' fonts): step down until it fits.
        while (size > 1 && needed(fitted) > available) {
            fitted.setPixelSize(--size);
        }
    }
    setFont(fitted);
    QLabel::setText(text);
}
