// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "MemoryGuard.h"

/// The memory guards running on this machine now (earlyoom, nohang, systemd-oomd), found
/// among the processes of /proc, each with the lines of its command line and configuration.
std::vector<MemoryGuard> runningMemoryGuards();
