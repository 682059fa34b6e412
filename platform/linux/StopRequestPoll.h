// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <poll.h>

#include <chrono>

/// Waits as ppoll() does for `descriptor`, with the requests to stop let through only within
/// the wait, so that one that comes just before it still ends it at once. Returns the events
/// that came, 0 at `deadline`, or -1 once a request to stop has come.
int pollUntilStopped(pollfd descriptor, std::chrono::steady_clock::time_point deadline);
