// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

#include "FreeMemoryRequest.h"
#include "MemoryServices.h"

/// What an attempt tells the one who shows it, and asks of it. Called on the attempt's thread.
class AttemptObserver {
public:
    virtual ~AttemptObserver() = default;
    /// The region is reserved at `baseAddress`; the commit and the writes come next.
    virtual void reserved(std::uintptr_t baseAddress) = 0;
    /// `blocksDone` blocks are written, from 1 up to the request's block count.
    virtual void progressed(std::int64_t blocksDone) = 0;
    /// At most once a frame of the screen while writing: a window lets its window system's
    /// traffic through here.
    virtual void lookAround() = 0;
    /// Asked at every look around: true stops the attempt, which gives its region back.
    virtual bool stopRequested() = 0;
};

/// How an attempt ended. Each refusal has its message (attemptMessage).
enum class AttemptOutcome {
    Done,           ///< every block written, the region given back
    NotPositive,    ///< "Not a valid positive number"
    AlreadyFree,    ///< "That amount is already free"
    ReserveFailed,  ///< "MEM_RESERVE failed"
    CommitFailed,   ///< "MEM_COMMIT failed": at the commit, or the room lost while writing
    Stopped,        ///< stopped on request while writing, the region given back
};

/// The text the user reads for an outcome; empty for Done and Stopped.
const char* attemptMessage(AttemptOutcome outcome);

/// The sizing checks of "Go!", in their order: the request for `megabytes` in blocks of
/// `granularity`, refused when it is not positive or when `availPhys` already meets it.
AttemptOutcome checkFreeMemoryRequest(const FreeMemoryRequest& request, std::uint64_t availPhys);

/// The attempt itself, with no window: reserves and commits a region of the request's size,
/// writes the fill (0x61 0x00 pairs) into every block in order, and gives it back. While
/// writing it looks around every 256 KiB; at least every 64 MiB and once a frame it asks the
/// services whether the rest can still be backed, and stops when it cannot or when asked to.
class FreeMemoryAttempt {
public:
    FreeMemoryAttempt(MemoryServices& services, std::int32_t granularity,
                      std::chrono::nanoseconds frame);

    /// Runs a request that passed the checks. Returns Done, ReserveFailed, CommitFailed or
    /// Stopped; every path gives back what it reserved.
    AttemptOutcome run(const FreeMemoryRequest& request, AttemptObserver& observer);

    /// The base address of the last reservation; 0 before the first.
    std::uintptr_t baseAddress() const { return baseAddress_; }

private:
    enum class Written { All, RoomLost, Stopped };
    Written writeBlocks(std::uintptr_t baseAddress, std::uint64_t allocBytes,
                        const void* fillAddress, AttemptObserver& observer);

    MemoryServices& services_;
    std::int32_t granularity_;
    std::chrono::nanoseconds frame_;
    std::uintptr_t baseAddress_ = 0;
};
