// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

/// Holds the text caret still, and visible, once the user has left the program alone for a
/// while, and lets it blink again at the next key press or click: a window left open all day
/// then wakes only for its own refresh.
class CaretBlinkTimeout : public QObject {
public:
    /// How long GTK desktops let a caret blink before it holds still.
    static constexpr std::chrono::seconds desktopTimeout{10};

    /// Watches every event of the application from now on.
    explicit CaretBlinkTimeout(std::chrono::milliseconds timeout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void holdStill();

    const int platformFlashTime_;
    QTimer idle_;
};
