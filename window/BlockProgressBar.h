// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <cstdint>

/// The attempt's progress bar, counted in blocks. It takes a Value after every block, so a
/// Value must cost next to nothing: the bar itself is told only when its filled width can have
/// moved, and repaints at most once a frame of the screen, since a change that lasts less is
/// never seen. Block counts beyond the bar's int range count in larger steps.
class BlockProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit BlockProgressBar(QWidget* parent);

    /// Min 0, then Max for `blockCount` blocks, then Value 0.
    void startBlocks(std::int64_t blockCount);

    /// The Value after `blocksDone` blocks, from 1 up to the block count.
    void setBlocksDone(std::int64_t blocksDone) {
        if (blocksDone >= nextShownBlock_) {
            showBlocksDone(blocksDone);
        }
    }

    /// How many blocks one step of the bar's int range stands for.
    static std::int64_t blocksPerStep(std::int64_t blockCount);

private:
    void showBlocksDone(std::int64_t blocksDone);

    std::int64_t blockCount_ = 0;
    std::int64_t blocksPerStep_ = 1;
    std::int64_t blocksPerPixel_ = 1;
    std::int64_t nextShownBlock_ = 0;
    QElapsedTimer sinceRepaint_;
    qint64 frameNanoseconds_ = 0;
};
