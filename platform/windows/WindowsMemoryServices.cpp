// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowsMemoryServices.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "SafetyMargins.h"

namespace {

// Read-write and uncached, at the reservation and at the commit alike.
constexpr DWORD protection = PAGE_READWRITE | PAGE_NOCACHE;

void* pointer(std::uintptr_t address) {
    return reinterpret_cast<void*>(address);
}

// A size that the calls cannot take is refused rather than cut short.
bool fits(std::uint64_t bytes) {
    return bytes <= SIZE_MAX;
}

constexpr std::uint64_t MiB = 1024 * 1024;

CommitFigures systemCommitFigures() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    return {.limit = status.ullTotalPageFile, .headroom = status.ullAvailPageFile};
}

}  // namespace

std::uint64_t commitReserve(std::uint64_t commitLimit) {
    return std::max(margins::of(margins::commitReserve, commitLimit),
                    margins::commitReserveAtLeast);
}

WindowsMemoryServices::WindowsMemoryServices(std::function<CommitFigures()> commitFigures)
    : commitFigures_(commitFigures ? std::move(commitFigures) : systemCommitFigures) {}

std::uint64_t WindowsMemoryServices::commitBudget(const CommitFigures& figures) {
    const std::uint64_t reserve = commitReserve(figures.limit);
    return figures.headroom > reserve ? figures.headroom - reserve : 0;
}

SystemInfo WindowsMemoryServices::systemInfo() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return {.dwAllocationGranularity = static_cast<std::int32_t>(info.dwAllocationGranularity)};
}

MemoryStatus WindowsMemoryServices::memoryStatus() {
    // The 64-bit call: the 32-bit one clamps every figure above 4 GiB. The paging-file figures
    // are the commit limit and what is left of it.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    return {
        .dwMemoryLoad = status.dwMemoryLoad,
        .dwTotalPhys = status.ullTotalPhys,
        .dwAvailPhys = status.ullAvailPhys,
        .dwTotalPageFile = status.ullTotalPageFile,
        .dwAvailPageFile = status.ullAvailPageFile,
        .dwTotalVirtual = status.ullTotalVirtual,
        .dwAvailVirtual = status.ullAvailVirtual,
    };
}

MemoryRoom WindowsMemoryServices::room() {
    // A commit takes what is left of the commit limit, less what others keep; nothing else
    // bounds it.
    const MemoryStatus status = memoryStatus();
    const CommitFigures commit = commitFigures_();
    MemoryRoom room;
    room.budget = commitBudget(commit);
    room.bound.kind = BudgetBound::Kind::CommitLimit;
    room.bound.line = std::to_string((commitReserve(commit.limit) + MiB / 2) / MiB) + " MiB";
    room.available = status.dwAvailPhys;
    room.commitLimit = commit.limit;
    room.commitHeadroom = commit.headroom;
    // The same limit in pages, with what is promised and what the file cache holds.
    PERFORMANCE_INFORMATION performance{};
    performance.cb = sizeof performance;
    if (GetPerformanceInfo(&performance, sizeof performance)) {
        const std::uint64_t page = performance.PageSize;
        room.commitCharge = performance.CommitTotal * page;
        room.systemCache = performance.SystemCache * page;
    }
    return room;
}

std::uintptr_t WindowsMemoryServices::reserve(std::uint64_t bytes) {
    if (!fits(bytes)) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(
        VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE, protection));
}

bool WindowsMemoryServices::commit(std::uintptr_t base, std::uint64_t bytes) {
    return fits(bytes) && bytes <= commitBudget(commitFigures_()) &&
           VirtualAlloc(pointer(base), static_cast<SIZE_T>(bytes), MEM_COMMIT, protection) !=
               nullptr;
}

bool WindowsMemoryServices::canStillBack(std::uint64_t) {
    // Windows commits only what its commit limit can back, and keeps it for the region: the
    // writes cannot run out of memory, so there is nothing to ask again.
    return true;
}

void WindowsMemoryServices::write(std::uintptr_t destination, const void* source,
                                  std::uint64_t bytes) {
    std::memcpy(pointer(destination), source, static_cast<std::size_t>(bytes));
}

void WindowsMemoryServices::decommit(std::uintptr_t base, std::uint64_t bytes) {
    VirtualFree(pointer(base), static_cast<SIZE_T>(bytes), MEM_DECOMMIT);
}

void WindowsMemoryServices::release(std::uintptr_t base, std::uint64_t) {
    VirtualFree(pointer(base), 0, MEM_RELEASE);
}
