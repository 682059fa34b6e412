// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The "Go!" attempt of a shown window over the real memory services against the machine's
/// limit, a bare mmap and memset of the same size; prints a table.
void benchAttemptAgainstLimit();
