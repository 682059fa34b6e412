// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

/// Answers --help, --version, --status and --go, and refuses what it does not take, before
/// the window toolkit starts, so that none of them needs a display. Returns the exit status
/// where the program is to end now, or nothing where it is to open its window.
std::optional<int> answerCommandLine(int argc, char* argv[]);
