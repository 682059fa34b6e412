// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The machine's memory figures of one sample. Bytes, except the load.
struct MemoryStatus {
    std::uint32_t dwMemoryLoad = 0;  ///< physical memory in use, percent 0..100
    std::uint64_t dwTotalPhys = 0;
    std::uint64_t dwAvailPhys = 0;
    std::uint64_t dwTotalPageFile = 0;
    std::uint64_t dwAvailPageFile = 0;
    std::uint64_t dwTotalVirtual = 0;  ///< this process's user address space
    std::uint64_t dwAvailVirtual = 0;  ///< what of it is not mapped yet
};

/// What the system tells once about itself.
struct SystemInfo {
    std::int32_t dwAllocationGranularity = 0;  ///< bytes, positive
};

/// What holds "Go!" where it is now: the tightest of the limits that its budget is made of.
struct BudgetBound {
    enum class Kind {
        Memory,        ///< what memory and disk swap can give, less the system's reserve
        ControlGroup,  ///< a memory control group's limit or high mark
        Guard,         ///< a running memory guard's line
        AssumedGuard,  ///< a guard's line assumed, since the guards are out of sight
        CommitLimit,   ///< what a system that promises no more than its commit limit still can
    };
    Kind kind = Kind::Memory;
    /// The group's setting ("memory.max", "memory.high", "memory.limit_in_bytes",
    /// "memory.memsw.limit_in_bytes") or the guard's name ("earlyoom", "nohang",
    /// "systemd-oomd"); empty for the other kinds.
    std::string_view by;
    /// The guard's line as its settings give it ("10%", "512 MiB", "90% used"); for the commit
    /// limit, what a commit leaves of it for other programs ("328 MiB") where the system keeps
    /// that apart; empty for the other kinds.
    std::string line;

    bool operator==(const BudgetBound&) const = default;
};

/// What stands between "Go!" and the machine's memory now, as far as the system tells. Bytes.
struct MemoryRoom {
    std::uint64_t budget = 0;  ///< the most that a commit may take now
    BudgetBound bound;         ///< what holds the budget there
    /// What programs can still have without the system swapping (free(1)'s "available").
    std::uint64_t available = 0;
    /// Whether the system tells the Linux kernel's figures that follow: control groups, swap
    /// by what backs it, zswap and pressure. Where it does not, they are none at all, rather
    /// than zero or off, and are left out.
    bool linuxFigures = false;
    std::optional<std::uint64_t> groupLimit;  ///< the tightest memory control group's limit
    std::optional<std::uint64_t> groupRoom;   ///< what that group still allows
    std::uint64_t diskSwapTotal = 0;
    std::uint64_t diskSwapFree = 0;
    std::uint64_t memorySwapTotal = 0;  ///< swap kept in compressed memory (zram)
    std::uint64_t memorySwapFree = 0;
    std::optional<std::uint64_t> zswapPool;   ///< memory that zswap's pool takes, where it is on
    std::optional<double> pressureSomeAvg10;  ///< PSI, percent, where the kernel has it
    std::optional<double> pressureFullAvg10;
    /// Where the system promises memory only up to a limit (Windows, or Linux's strict
    /// overcommit): that limit, and what it can still promise; on Windows, what it has promised
    /// (the commit charge) too.
    std::optional<std::uint64_t> commitLimit;
    std::optional<std::uint64_t> commitHeadroom;
    std::optional<std::uint64_t> commitCharge;
    /// Memory that the system's file cache holds, where it tells it apart (Windows).
    std::optional<std::uint64_t> systemCache;
    /// Why the machine's memory guards may be out of this program's sight ("PID namespace",
    /// "hidepid", "container"), where they may: the budget then assumes earlyoom's default
    /// lines.
    std::optional<std::string_view> guardsOutOfSight;
};

/// The operating system's memory services, abstract so that the window can be tested over a
/// recording fake. Addresses are this process's own; 0 is never a valid region.
class MemoryServices {
public:
    virtual ~MemoryServices() = default;

    /// Never fails.
    virtual SystemInfo systemInfo() = 0;

    /// A fresh sample; never fails.
    virtual MemoryStatus memoryStatus() = 0;

    /// What "Go!" could have now, and what bounds it; never fails.
    virtual MemoryRoom room() = 0;

    /// Reserves `bytes` of inaccessible address space. Returns its base, or 0 on failure.
    virtual std::uintptr_t reserve(std::uint64_t bytes) = 0;

    /// Makes the reserved range [base, base + bytes) readable and writable. Returns false,
    /// leaving it reserved, when the machine cannot back it with memory now.
    virtual bool commit(std::uintptr_t base, std::uint64_t bytes) = 0;

    /// Whether the `bytes` of a committed range that are not written yet can still be backed
    /// with memory now. Where a commit does not guarantee its memory, other programs may take
    /// it while the range is written; the writer asks again as it goes.
    virtual bool canStillBack(std::uint64_t bytes) = 0;

    /// Copies `bytes` bytes from `source` into committed memory at `destination`.
    virtual void write(std::uintptr_t destination, const void* source, std::uint64_t bytes) = 0;

    /// Gives the memory of a committed range back; the range stays reserved. Result unchecked.
    virtual void decommit(std::uintptr_t base, std::uint64_t bytes) = 0;

    /// Gives back the whole reservation made at `base` with size `bytes`. Result unchecked.
    virtual void release(std::uintptr_t base, std::uint64_t bytes) = 0;
};
