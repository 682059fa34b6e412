// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenFrame.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

qint64 screenFrameNanoseconds(const QWidget& widget) {
    // A widget on no screen counts 60 frames a second, and rates below 1 count as 1: 60 Hz gives
    // 16666666 ns.
    const qreal framesPerSecond = widget.screen() != nullptr ? widget.screen()->refreshRate() : 60;
    return static_cast<qint64>(1e9 / std::max<qreal>(framesPerSecond, 1));
}
