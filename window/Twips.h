// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

/// Layout is given in twips. Qt's logical pixels are 1/96 inch and high-DPI scaling keeps
/// them proportional, so 15 twips make one logical pixel on every screen.
constexpr int twipsToPixels(int twips) {
    return (twips + 7) / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}
