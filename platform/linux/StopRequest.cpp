// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopRequest.h"

#include <unistd.h>

#include <csignal>

#include "StopRequestPoll.h"

namespace {

volatile std::sig_atomic_t requestedStatus = 0;

void noteStopRequest(int signal) {
    requestedStatus = 128 + signal;
}

}  // namespace

void watchStopRequests() {
    struct sigaction action {};
    action.sa_handler = noteStopRequest;
    sigemptyset(&action.sa_mask);
    // Not restarted: a call blocked on a reader that never comes ends with EINTR instead.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopRequestStatus() {
    return requestedStatus;
}

int pollUntilStopped(pollfd descriptor, std::chrono::steady_clock::time_point deadline) {
    // The requests are held back between the look at the flag and the wait, and let through
    // only within the wait: one that comes in between still ends the wait at once.
    sigset_t requests;
    sigemptyset(&requests);
    sigaddset(&requests, SIGINT);
    sigaddset(&requests, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &requests, &before);
    sigset_t duringWait = before;
    sigdelset(&duringWait, SIGINT);
    sigdelset(&duringWait, SIGTERM);
    int events = 0;
    while (requestedStatus == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{
            .tv_sec = static_cast<time_t>(seconds.count()),
            .tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        descriptor.revents = 0;
        if (::ppoll(&descriptor, 1, &timeout, &duringWait) > 0) {
            events = descriptor.revents;
            break;
        }
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return requestedStatus != 0 ? -1 : events;
}

WaitEnd waitUntil(std::chrono::steady_clock::time_point deadline, bool watchStandardOutput) {
    // No events asked for: a pipe's writing end reports POLLERR once its reader has gone, and
    // a file or a terminal reports nothing until it is hung up.
    const int events = pollUntilStopped(
        {.fd = watchStandardOutput ? STDOUT_FILENO : -1, .events = 0, .revents = 0}, deadline);
    if (events < 0) {
        return WaitEnd::StopRequest;
    }
    return (events & (POLLERR | POLLHUP)) != 0 ? WaitEnd::ReaderGone : WaitEnd::Deadline;
}
