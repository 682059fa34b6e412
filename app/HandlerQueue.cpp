// SPDX-License-Identifier: GPL-3.0-or-later
#include "HandlerQueue.h"

#include <algorithm>

// While a handler runs, a new one from a control that already has one waiting is dropped, and
// nothing at all is queued once closing_ is set; when idle, it runs at once.
void HandlerQueue::run(const QObject* control, std::function<void()> handler) {
    if (!running_) {
        runNowAndThenTheWaiting(handler);
        return;
    }
    const bool alreadyWaiting = std::ranges::any_of(
        waiting_, [control](const Waiting& waiting) { return waiting.control == control; });
    if (!closing_ && !alreadyWaiting) {
        waiting_.push_back({control, std::move(handler)});
    }
}

// Replaces everything waiting with this one handler and sets closing_, so further run calls are
// dropped until the queue drains.
void HandlerQueue::runInsteadOfTheRest(std::function<void()> handler) {
    if (!running_) {
        runNowAndThenTheWaiting(handler);
        return;
    }
    waiting_.clear();
    waiting_.push_back({nullptr, std::move(handler)});
    closing_ = true;
}

void HandlerQueue::runNowAndThenTheWaiting(const std::function<void()>& handler) {
    running_ = true;
    handler();
    // Handlers queued by those running are run here in order of arrival, before running_ and
    // closing_ are cleared.
    while (!waiting_.empty()) {
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        next.handler();
    }
    running_ = false;
    closing_ = false;
}
