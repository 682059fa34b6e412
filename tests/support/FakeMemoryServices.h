// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

#include "MemoryServices.h"

/// Memory services that touch nothing and record every call, so that a test sees what reached
/// the operating system. Figures and failures are set by the test.
class FakeMemoryServices final : public MemoryServices {
public:
    enum class Kind { Sample, Reserve, Commit, Write, Decommit, Release };
    struct Call {
        Kind kind;
        std::uintptr_t address = 0;
        std::uint64_t bytes = 0;
        const void* source = nullptr;
        bool operator==(const Call&) const = default;
    };

    SystemInfo info{.dwAllocationGranularity = 65536};
    MemoryStatus status;
    MemoryRoom roomFigures;  ///< what room() answers; asked at every refresh, not recorded
    std::uintptr_t reserveBase = 0x520000;  ///< 0 makes the reservation fail
    bool commitSucceeds = true;
    std::function<void(std::int64_t block)> duringWrite;  ///< runs at every write, 0-based
    std::int64_t roomGoneAtBlock = -1;  ///< once that many blocks are written, no room; -1: never

    /// Each question whether the rest can be backed: the blocks written by then, and the bytes
    /// asked about. Kept apart from `calls`, since how often it is asked depends on the clock.
    struct RoomCheck {
        std::int64_t blocksWritten;
        std::uint64_t bytes;
    };
    std::vector<RoomCheck> roomChecks;

    std::vector<Call> calls;
    int systemInfoCalls = 0;
    bool everySourceHeldFill = true;  ///< every written block was 0x61 0x00 pairs

    /// The calls of one kind only.
    std::vector<Call> callsOf(Kind kind) const;
    /// Every reserved region was released once, and nothing else was released.
    bool booksBalance() const;

    SystemInfo systemInfo() override;
    MemoryStatus memoryStatus() override;
    MemoryRoom room() override { return roomFigures; }
    std::uintptr_t reserve(std::uint64_t bytes) override;
    bool commit(std::uintptr_t base, std::uint64_t bytes) override;
    bool canStillBack(std::uint64_t bytes) override;
    void write(std::uintptr_t destination, const void* source, std::uint64_t bytes) override;
    void decommit(std::uintptr_t base, std::uint64_t bytes) override;
    void release(std::uintptr_t base, std::uint64_t bytes) override;

private:
    std::int64_t writes_ = 0;
};
