// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopRequest.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> requestedStatus = 0;
HANDLE requested = nullptr;  // set once a request has come

BOOL WINAPI noteStopRequest(DWORD event) {
    // Ctrl+C and Ctrl+Break; closing the console still ends the program.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        requestedStatus = 130;
        SetEvent(requested);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void watchStopRequests() {
    requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(noteStopRequest, TRUE);
}

int stopRequestStatus() {
    return requestedStatus;
}

// A pipe's closed reader shows only at the next write here.
WaitEnd waitUntil(std::chrono::steady_clock::time_point deadline, bool) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (requestedStatus == 0 && left.count() > 0) {
        WaitForSingleObject(requested, static_cast<DWORD>(left.count()));
    }
    return requestedStatus != 0 ? WaitEnd::StopRequest : WaitEnd::Deadline;
}
