// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "MemoryServices.h"

/// memstatus --status: the eight rows as the window shows them, then what bounds "Go!" now; as
/// text, or as one JSON object of exact integers with stable keys. Returns the exit status.
int printStatus(MemoryServices& services, bool json);

/// memstatus --go MEGABYTES: the attempt of the "Go!" button, with its checks in their order
/// and its four messages, a progress bar on standard error where that is a terminal, and the
/// result or the message, as text or JSON. Ctrl+C or SIGTERM stops it at its next look around
/// and gives the region back. Returns the exit status: 0 when the memory is free afterwards, 1
/// when the reservation or commit failed, 2 for what is not a valid positive number, 130 or 143
/// when stopped.
int runAttempt(MemoryServices& services, const QString& megabytes, bool json);
