// SPDX-License-Identifier: GPL-3.0-or-later
#include "HandlerQueue.h"

#include <algorithm>
#include <utility>

void HandlerQueue::run(const QObject* control, const std::function<void()>& handler) {
    if (finished_) {
        return;
    }
    // A handler that falls due while another runs is queued, at most once per control; the first
    // one queued for that control is the one kept.
    if (running_) {
        const bool alreadyWaiting = std::ranges::any_of(
            waiting_, [control](const Waiting& waiting) { return waiting.control == control; });
        if (!alreadyWaiting) {
            waiting_.push_back({control, handler});
        }
        return;
    }
    running_ = true;
    handler();
    // Handlers queued while this loop drains also run here, in order of arrival.
    while (!waiting_.empty()) {
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        next.handler();
    }
    running_ = false;
    // std::exchange empties last_ before the call, so it runs only once.
    if (last_) {
        std::exchange(last_, nullptr)();
    }
}

// finished_ makes every later run return at once.
void HandlerQueue::finishWith(std::function<void()> last) {
    finished_ = true;
    waiting_.clear();
    if (running_) {
        last_ = std::move(last);
        return;
    }
    last();
}
