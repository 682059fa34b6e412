// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

class QWidget;

/// How long one frame of the screen that shows `widget` lasts, in nanoseconds: what changes
/// within less is never seen.
qint64 screenFrameNanoseconds(const QWidget& widget);
