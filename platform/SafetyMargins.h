// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

/// What "Go!" keeps back, on every system, and why: one line each, one place to change.
namespace margins {

/// A share of a whole: `parts` of every `whole`.
struct Share {
    std::uint64_t parts;
    std::uint64_t whole;
};

// What an offer keeps for the rest of the system: 2% of memory, about what the kernel's own
// watermarks and a desktop's next few allocations need.
inline constexpr Share systemReserve{2, 100};

// While the region is written, half of that: an ask within the offer has 1% of memory to
// spare for the figures' dips while the kernel reclaims, and a real shortage still stops it
// 1% short.
inline constexpr Share systemReserveWhileWriting{1, 100};

// While writing, the free pages on the kernel's per-CPU lists count, up to that reserve, or up
// to the zones' low watermarks where those are more: by default the kernel sizes the lists
// from them (with huge pages on, a 1 GiB machine's lists hold some 30 MiB), yet from kernel
// 6.7 it tunes them itself, to gigabytes on a machine of many CPUs, and it reaches them only
// by a drain after a reclaim pass.
inline constexpr Share perCpuListCreditAtMost = systemReserveWhileWriting;

// A control group keeps 2% of its limit, and at least 32 MiB: a container's own programs
// must still be able to start (a shell, a health check).
inline constexpr Share groupReserve{2, 100};
inline constexpr std::uint64_t groupReserveAtLeast = std::uint64_t{32} << 20;

// A region of 4 KiB pages costs its group 8 bytes of page table for each page besides: 513
// parts of a group's room hold 512 of region.
inline constexpr Share regionOfGroupRoom{512, 513};

// Where the system promises no more than a commit limit (Linux under strict overcommit,
// Windows always), a commit leaves at least 256 MiB of it, enough for another program to
// start and take a quarter gigabyte; on Linux the system reserve where that is more, on
// Windows 2% of the limit.
inline constexpr std::uint64_t commitReserveAtLeast = std::uint64_t{256} << 20;
inline constexpr Share commitReserve{2, 100};

// Pages on their way to disk swap hold their memory and their swap slot at once, and a writer
// as fast as an attempt fills memory with them faster than the disk takes them: an offer
// leaves them an eighth of the swap room, which the writes may then use.
inline constexpr Share swapRoomInFlight{1, 8};

// Beside a guard that acts on memory pressure, the attempt gives way at two thirds of its
// line held for half its time, and at 40% for 10 s at the most: before the guard kills.
inline constexpr Share pressureLineOfGuard{2, 3};
inline constexpr Share pressureTimeOfGuard{1, 2};
inline constexpr double pressurePercentAtMost = 40;
inline constexpr std::chrono::milliseconds pressureTimeAtMost = std::chrono::seconds(10);

// While writing, the attempt asks whether the rest can still be backed every 64 MiB and at
// least once a frame of the screen: a few reads of /proc, lost among the writes.
inline constexpr std::uint64_t roomCheckBytes = std::uint64_t{64} << 20;

// While the kernel reclaims, the figures dip for a moment by tens of MiB as pages pass between
// its lists: only a shortage that lasts through three looks 10 ms apart counts.
inline constexpr int looksBeforeGivingWay = 3;
inline constexpr std::chrono::milliseconds betweenLooks{10};

// The memory guards and the groups that protect memory are looked for again every 10 s:
// looking through every process at each refresh would cost more than the refresh.
inline constexpr std::chrono::seconds surroundingsKeptFor{10};

/// `share` of `amount`, rounded down.
constexpr std::uint64_t of(Share share, std::uint64_t amount) {
    return amount / share.whole * share.parts + amount % share.whole * share.parts / share.whole;
}

}  // namespace margins
