// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopRequest.h"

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
