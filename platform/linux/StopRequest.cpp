// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopRequest.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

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
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopRequestStatus() {
    return requestedStatus;
}

WaitEnd waitUntil(std::chrono::steady_clock::time_point deadline, bool watchStandardOutput) {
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
    // No events asked for: a pipe's writing end reports POLLERR once its reader has gone, and
    // a file or a terminal reports nothing until it is hung up.
    pollfd output{.fd = watchStandardOutput ? STDOUT_FILENO : -1, .events = 0, .revents = 0};
    WaitEnd end = WaitEnd::Deadline;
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
        if (::ppoll(&output, 1, &timeout, &duringWait) > 0 &&
            (output.revents & (POLLERR | POLLHUP)) != 0) {
            end = WaitEnd::ReaderGone;
            break;
        }
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return requestedStatus != 0 ? WaitEnd::StopRequest : end;
}
