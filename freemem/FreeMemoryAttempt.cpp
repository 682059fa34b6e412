// SPDX-License-Identifier: GPL-3.0-or-later
#include "FreeMemoryAttempt.h"

#include <algorithm>
#include <string>

#include "SafetyMargins.h"

namespace {

// Every 256 KiB of writes the attempt looks at the clock: a few nanoseconds, where writing
// them takes tens of microseconds.
constexpr std::uint64_t lookAroundBytes = 256 * 1024;

}  // namespace

const char* attemptMessage(AttemptOutcome outcome) {
    switch (outcome) {
        case AttemptOutcome::NotPositive:
            return "Not a valid positive number";
        case AttemptOutcome::AlreadyFree:
            return "That amount is already free";
        case AttemptOutcome::ReserveFailed:
            return "MEM_RESERVE failed";
        case AttemptOutcome::CommitFailed:
            return "MEM_COMMIT failed";
        case AttemptOutcome::Done:
        // Done and Stopped are not refusals, so they get the empty text below.
        case AttemptOutcome::Stopped:
            break;
    }
    return "";
}

// Non-positive sizes are ruled out first, so the unsigned cast below only sees positive values.
// Example: allocBytes 0 gives NotPositive; allocBytes equal to availPhys gives AlreadyFree;
// anything larger gives Done, meaning the request may run.
AttemptOutcome checkFreeMemoryRequest(const FreeMemoryRequest& request, std::uint64_t availPhys) {
    if (request.allocBytes <= 0) {
        return AttemptOutcome::NotPositive;
    }
    if (static_cast<std::uint64_t>(request.allocBytes) <= availPhys) {
        return AttemptOutcome::AlreadyFree;
    }
    return AttemptOutcome::Done;
}

FreeMemoryAttempt::FreeMemoryAttempt(MemoryServices& services, std::int32_t granularity,
                                     std::chrono::nanoseconds frame)
    : services_(services), granularity_(granularity), frame_(frame) {}

AttemptOutcome FreeMemoryAttempt::run(const FreeMemoryRequest& request, AttemptObserver& observer) {
    const auto allocBytes = static_cast<std::uint64_t>(request.allocBytes);
    // Two bytes a character, 0x61 0x00; a block takes `granularity` bytes of it, so that many
    // bytes are all the text needs.
    const std::u16string fillText((granularity_ + 1) / 2, u'a');

    const std::uintptr_t baseAddress = services_.reserve(allocBytes);
    if (baseAddress == 0) {
        return AttemptOutcome::ReserveFailed;
    }
    // Stored before the commit, so `baseAddress()` reports this reservation even when the commit
    // or the writes fail.
    baseAddress_ = baseAddress;
    observer.reserved(baseAddress);
    // Nothing was committed on this path, so the reservation is only released, with no decommit.
    if (!services_.commit(baseAddress, allocBytes)) {
        services_.release(baseAddress, allocBytes);
        return AttemptOutcome::CommitFailed;
    }
    const Written written = writeBlocks(baseAddress, allocBytes, fillText.data(), observer);
    // Every path past a successful commit decommits and then releases, whether the writes
    // finished, lost their room or were stopped.
    services_.decommit(baseAddress, allocBytes);
    services_.release(baseAddress, allocBytes);
    switch (written) {
        case Written::All:
            return AttemptOutcome::Done;
        case Written::RoomLost:
            return AttemptOutcome::CommitFailed;  // not backed after all
        case Written::Stopped:
            break;
    }
    return AttemptOutcome::Stopped;
}

FreeMemoryAttempt::Written FreeMemoryAttempt::writeBlocks(std::uintptr_t baseAddress,
                                                          std::uint64_t allocBytes,
                                                          const void* fillAddress,
                                                          AttemptObserver& observer) {
    using Clock = std::chrono::steady_clock;
    const std::uintptr_t end = baseAddress + allocBytes;
    // Example: granularity 65536 gives blocksPerLook = 262144 / 65536 = 4, and looksPerRoomCheck =
    // 64 MiB / (4 × 65536) = 256. A granularity above 256 KiB clamps blocksPerLook to 1.
    const std::int64_t blocksPerLook = std::max<std::int64_t>(1, lookAroundBytes / granularity_);
    const std::int64_t looksPerRoomCheck =
        std::max<std::int64_t>(1, margins::roomCheckBytes / (blocksPerLook * granularity_));
    auto lastLetThrough = Clock::now();

    std::int64_t blocksDone = 0;
    std::int64_t nextLook = blocksPerLook;
    std::int64_t looksToRoomCheck = looksPerRoomCheck;
    for (std::uintptr_t writeAddress = baseAddress; writeAddress < end;
         writeAddress += granularity_) {
        services_.write(writeAddress, fillAddress, granularity_);
        observer.progressed(++blocksDone);
        if (blocksDone < nextLook) {
            continue;
        }
        // A look around: the clock, and now and then a question to the memory services.
        nextLook += blocksPerLook;
        // Counts the bytes after the block just written. Zero means that block was the last, so
        // the loop ends with no stop request or room check.
        const std::uint64_t bytesLeft = end - writeAddress - granularity_;
        if (bytesLeft == 0) {
            break;
        }
        // A stop is only noticed at a look, so it takes effect within blocksPerLook blocks.
        if (observer.stopRequested()) {
            return Written::Stopped;
        }
        const auto now = Clock::now();
        const bool frameOver = now - lastLetThrough >= frame_;
        // When the frame is over, the `||` skips the countdown, and either way it is reset after a
        // check. A room check therefore comes at least every looksPerRoomCheck looks.
        if (frameOver || --looksToRoomCheck == 0) {
            looksToRoomCheck = looksPerRoomCheck;
            if (!services_.canStillBack(bytesLeft)) {
                return Written::RoomLost;
            }
        }
        if (frameOver) {
            observer.lookAround();
            // The clock is read again after `lookAround`, so time spent in the observer does not
            // count toward the next frame.
            lastLetThrough = Clock::now();
        }
    }
    return Written::All;
}
