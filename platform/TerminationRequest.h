// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>

/// Runs `handler` on the user-interface thread each time the system asks the program to end
/// (on Linux SIGTERM, as a desktop session sends when it ends), so that the program can close
/// its window as the user would. Call once, after the application object exists; `context`
/// owns what listens.
void onTerminationRequest(QObject* context, std::function<void()> handler);
