// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

/// Watches for the requests to stop that reach a program run from a terminal: Ctrl+C, and on
/// Linux SIGTERM too. Call once; from then on they no longer end the program at once.
void watchStopRequests();

/// The exit status that the request to stop asks for (130 after Ctrl+C, 143 after SIGTERM, as
/// a shell reports them), or 0 while none has come.
int stopRequestStatus();

/// Why a wait ended.
enum class WaitEnd { Deadline, StopRequest, ReaderGone };

/// Waits until `deadline`, a request to stop, or, where `watchStandardOutput` is set and the
/// system can tell, the reader of standard output going away (a pipe whose other end was
/// closed), whichever comes first. Call after watchStopRequests().
WaitEnd waitUntil(std::chrono::steady_clock::time_point deadline, bool watchStandardOutput);
