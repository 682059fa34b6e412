// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Watches for the requests to stop that reach a program run from a terminal: Ctrl+C, and on
/// Linux SIGTERM too. Call once; from then on they no longer end the program at once.
void watchStopRequests();

/// The exit status that the request to stop asks for (130 after Ctrl+C, 143 after SIGTERM, as
/// a shell reports them), or 0 while none has come.
int stopRequestStatus();
