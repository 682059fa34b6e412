// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

std::optional<std::string> missingDisplay() {
    // Every Windows session that starts a program with a window has a desktop to show it on.
    return std::nullopt;
}
