// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

/// Watches for the requests to stop that reach a program run from a terminal: Ctrl+C, and on
/// Linux SIGTERM too. Call once; from then on they no longer end the program at once.
void watchStopRequests();

/// The exit status that the request to stop asks for (130 after Ctrl+C, 143 after SIGTERM, as
/// a shell reports them), or 0 while none has come.
int stopRequestStatus();

/// Waits until `deadline` or a request to stop, whichever comes first. Returns whether a
/// request to stop has come. Call after watchStopRequests().
bool stopRequestedBefore(std::chrono::steady_clock::time_point deadline);
