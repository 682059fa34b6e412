// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationRequest.h"

void onTerminationRequest(QObject*, std::function<void()>) {
    // Windows asks a program to end through its windows' own messages at the end of a session,
    // and Qt answers those itself.
}
