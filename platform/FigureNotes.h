// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// What statistics row `row` (0 to 7) shows on this system and where it comes from, in a
/// sentence or two: the tooltip and the screen reader's description of the row. The manual
/// says the same.
QString figureNote(int row);
