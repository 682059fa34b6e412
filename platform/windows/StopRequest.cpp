// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopRequest.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> requestedStatus = 0;

BOOL WINAPI noteStopRequest(DWORD event) {
    // Ctrl+C and Ctrl+Break; closing the console still ends the program.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        requestedStatus = 130;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void watchStopRequests() {
    SetConsoleCtrlHandler(noteStopRequest, TRUE);
}

int stopRequestStatus() {
    return requestedStatus;
}
