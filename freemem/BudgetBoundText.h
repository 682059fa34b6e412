// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "MemoryServices.h"

/// What holds "Go!" where it is now, in the user's words: "earlyoom's 10% line", "the memory
/// control group's memory.high", "the commit limit, less 328 MiB kept for other programs".
QString budgetBoundText(const MemoryRoom& room);
