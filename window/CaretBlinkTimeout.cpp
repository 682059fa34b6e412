// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaretBlinkTimeout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

// The platform's flash time is read once, before anything here changes it, so it can be put back
// later; the idle timer starts at once, so idleness counts from construction.
CaretBlinkTimeout::CaretBlinkTimeout(std::chrono::milliseconds timeout)
    : platformFlashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
    idle_.setSingleShot(true);
    idle_.setInterval(timeout);
    connect(&idle_, &QTimer::timeout, this, &CaretBlinkTimeout::holdStill);
    idle_.start();
    QGuiApplication::instance()->installEventFilter(this);
}

bool CaretBlinkTimeout::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
            // An inactive timer means it has fired and holdStill set the flash time to 0, so the
            // platform's value is restored; while it still runs, nothing was changed.
            if (!idle_.isActive()) {
                QGuiApplication::styleHints()->setCursorFlashTime(platformFlashTime_);
            }
            idle_.start();
            break;
        default:
            break;
    }
    // Returning false passes every event on to its target.
    return false;
}

void CaretBlinkTimeout::holdStill() {
    // A flash time of 0 is the toolkit's steady, visible caret.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
