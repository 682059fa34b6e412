// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

#include <cstdlib>

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> missingDisplay() {
    // A platform named outright is left to Qt, which may need no display (offscreen).
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return "DISPLAY is not set";
}
