// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "MemoryServices.h"

/// Answers --help, --version, --status and --go, and refuses what it does not take, before
/// the window toolkit starts, so that none of them needs a display. `makeServices` gives the
/// memory services, asked only by --status and --go. Returns the exit status where the program
/// is to end now, or nothing where it is to open its window.
std::optional<int> answerCommandLine(
    int argc, char* argv[], const std::function<std::unique_ptr<MemoryServices>()>& makeServices);

/// answerCommandLine() for arguments already in words, the program's name first, where the
/// application object exists.
std::optional<int> answerArguments(
    const QStringList& arguments,
    const std::function<std::unique_ptr<MemoryServices>()>& makeServices);
