// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <deque>
#include <functional>

/// Runs the window's handlers one at a time, each to its end. The attempt lets the window
/// system's traffic through while it works; a handler that falls due meanwhile waits and runs
/// after it, as the platform's message queue would have it. A control's handler that already
/// waits is not queued twice: like the platform's timer messages, two ticks that fell due run
/// once, and a handler that reads its control's text reads it once, as it is by then.
class HandlerQueue {
public:
    /// Runs `handler` for `control` now, or once the running handler has ended.
    void run(const QObject* control, const std::function<void()>& handler);

    /// Runs `last` now, or once the running handler has ended, in place of every handler that
    /// waits; no handler runs after it.
    void finishWith(std::function<void()> last);

    /// Binds `signal` of `control` to `handler`, through this queue.
    template <class Control, class Signal>
    void bind(Control* control, Signal signal, std::function<void()> handler) {
        QObject::connect(control, signal, control,
                         [this, control, handler] { run(control, handler); });
    }

private:
    struct Waiting {
        const QObject* control;
        std::function<void()> handler;
    };

    bool running_ = false;
    bool finished_ = false;
    std::deque<Waiting> waiting_;
    std::function<void()> last_;
};
