// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The cost of one statistics refresh against one bare read of /proc/meminfo, and the
/// program's CPU share while it sits refreshing; prints a table.
void benchRefresh();
