// SPDX-License-Identifier: GPL-3.0-or-later
#include "BlockProgressBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ScreenFrame.h"

BlockProgressBar::BlockProgressBar(QWidget* parent) : QProgressBar(parent) {
    // A plain bar: its percentage text would be rebuilt at every Value.
    setTextVisible(false);
}

std::int64_t BlockProgressBar::blocksPerStep(std::int64_t blockCount) {
    constexpr std::int64_t steps = std::numeric_limits<int>::max();
    return std::max<std::int64_t>(1, (blockCount + steps - 1) / steps);
}

void BlockProgressBar::startBlocks(std::int64_t blockCount) {
    blockCount_ = blockCount;
    blocksPerStep_ = blocksPerStep(blockCount);
    const auto pixels = std::max<std::int64_t>(1, std::lround(width() * devicePixelRatioF()));
    blocksPerPixel_ = std::max<std::int64_t>(1, blockCount / pixels);
    nextShownBlock_ = std::min(blocksPerPixel_, blockCount);
    frameNanoseconds_ = screenFrameNanoseconds(*this);
    setMinimum(0);
    setMaximum(static_cast<int>((blockCount + blocksPerStep_ - 1) / blocksPerStep_));
    setValue(0);
    sinceRepaint_.start();
}

void BlockProgressBar::showBlocksDone(std::int64_t blocksDone) {
    const bool last = blocksDone >= blockCount_;
    // Within a frame of the last repaint the Value is taken but not drawn; a later one is.
    const bool drawNow = last || sinceRepaint_.nsecsElapsed() >= frameNanoseconds_;
    if (!drawNow) {
        setUpdatesEnabled(false);
    }
    setValue(last ? maximum() : static_cast<int>(blocksDone / blocksPerStep_));
    if (drawNow) {
        sinceRepaint_.start();
    } else {
        setUpdatesEnabled(true);
    }
    // The last block is always shown, so the bar ends full.
    nextShownBlock_ = std::min(blocksDone + blocksPerPixel_, blockCount_);
}
