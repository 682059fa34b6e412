// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

/// Why there is no display to open the window on, in a few words; nothing where there is one.
std::optional<std::string> missingDisplay();
