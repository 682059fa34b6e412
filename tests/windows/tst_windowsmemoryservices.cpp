// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows memory services against the real kernel32, without Qt: run on Windows, or under
// Wine where it departs from Windows in what it lets a commit promise. Prints each check and
// ends with status 1 when one failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "WindowsMemoryServices.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
// Counts failed checks. main turns this count into the exit status.
int failures = 0;

void check(bool holds, const char* what) {
    std::printf("%s: %s\n", holds ? "PASS" : "FAIL", what);
    failures += holds ? 0 : 1;
}

// Looks up ntdll's wine_get_version export. When it is absent, as on Windows, the result is
// nullptr.
const char* wineVersion() {
    using Version = const char* (*)();
    // GetProcAddress yields a generic function pointer. It is cast through void* to the signature
    // that is called.
    const auto version = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    return version != nullptr ? version() : nullptr;
}

// Returns what VirtualQuery reports about the region that holds `address`.
MEMORY_BASIC_INFORMATION pageAt(std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
    return info;
}

// The state of the page at `address`: MEM_FREE, MEM_RESERVE or MEM_COMMIT.
DWORD stateAt(std::uintptr_t address) {
    return pageAt(address).State;
}

void granularityAndFigures(WindowsMemoryServices& services) {
    // Expects the usual 65,536-byte allocation granularity.
    check(services.systemInfo().dwAllocationGranularity == 65536, "the granularity is 65,536");
    const MemoryStatus status = services.memoryStatus();
    check(status.dwMemoryLoad <= 100, "the load lies within 0..100");
    check(status.dwTotalPhys > 0 && status.dwAvailPhys > 0 &&
              status.dwAvailPhys <= status.dwTotalPhys,
          "physical memory: free within total, neither zero");
    check(status.dwTotalPageFile > 0 && status.dwAvailPageFile <= status.dwTotalPageFile,
          "commit limit: what is left within it, not zero");
    // This is a loose bound: the commit limit is at least half of physical memory.
    check(status.dwTotalPageFile >= status.dwTotalPhys / 2,
          "the commit limit is of the order of the memory at least");
    check(status.dwTotalVirtual > 0 && status.dwAvailVirtual > 0 &&
              status.dwAvailVirtual <= status.dwTotalVirtual,
          "address space: free within total, neither zero");
}

void roomIsTheCommitLimitsHeadroom(WindowsMemoryServices& services) {
    const MemoryRoom room = services.room();
    const MemoryStatus status = services.memoryStatus();
    check(room.bound.kind == BudgetBound::Kind::CommitLimit, "the commit limit bounds \"Go!\"");
    check(room.commitLimit == status.dwTotalPageFile, "the commit limit is the paging-file total");
    // Other processes commit meanwhile: the figures agree within 64 MiB.
    const auto agree = [](std::uint64_t a, std::uint64_t b) {
        return (a > b ? a - b : b - a) <= (64u << 20);
    };
    // The same reserve rule that room() uses, applied to the paging-file total.
    const std::uint64_t reserve = commitReserve(status.dwTotalPageFile);
    // The budget expected is the free commit less the reserve, clamped at 0.
    check(room.commitHeadroom && agree(*room.commitHeadroom, status.dwAvailPageFile) &&
              agree(room.budget,
                    status.dwAvailPageFile > reserve ? status.dwAvailPageFile - reserve : 0),
          "the headroom is what is left of the commit limit, the budget that less the reserve");
    // The commit charge plus the headroom should make up the commit limit, within the same
    // tolerance.
    check(room.commitCharge && *room.commitCharge > 0 &&
              agree(*room.commitCharge + *room.commitHeadroom, *room.commitLimit),
          "the commit charge (GetPerformanceInfo) and the headroom make up the limit");
    check(room.systemCache.has_value(), "the system cache is told");
    check(!room.linuxFigures, "no Linux figures");
}

void attemptOf64MiB(WindowsMemoryServices& services) {
    const std::uint64_t bytes = 64 * MiB;
    const std::int32_t block = services.systemInfo().dwAllocationGranularity;
    // Alternating bytes 0x61 and 0x00, one granularity block long.
    std::vector<unsigned char> fill(block);
    for (std::size_t i = 0; i < fill.size(); ++i) {
        fill[i] = i % 2 == 0 ? 0x61 : 0x00;
    }

    const std::uintptr_t base = services.reserve(bytes);
    // A reservation starts at a multiple of the allocation granularity.
    check(base != 0 && base % block == 0, "64 MiB reserved at a multiple of the granularity");
    // Returns early so that no later check queries or frees address 0.
    if (base == 0) {
        return;
    }
    // Only the first and last bytes are queried. The pages in between are not scanned.
    check(stateAt(base) == MEM_RESERVE && stateAt(base + bytes - 1) == MEM_RESERVE,
          "the region is reserved");
    check(services.commit(base, bytes), "the region is committed");
    check(stateAt(base) == MEM_COMMIT && stateAt(base + bytes - 1) == MEM_COMMIT,
          "the region is committed from its first byte to its last");
    check(pageAt(base).Protect == (PAGE_READWRITE | PAGE_NOCACHE),
          "the region is read-write and uncached");
    // One write per block: 64 MiB / 65,536 gives 1,024 writes.
    for (std::uintptr_t address = base; address < base + bytes; address += block) {
        services.write(address, fill.data(), block);
    }
    bool everyBlockHeldFill = true;
    // The &= keeps a false once any block differs, and it still walks every block.
    for (std::uintptr_t address = base; address < base + bytes; address += block) {
        everyBlockHeldFill &=
            std::memcmp(reinterpret_cast<const void*>(address), fill.data(), block) == 0;
    }
    check(everyBlockHeldFill, "every block holds 0x61 0x00 pairs before the decommit");
    // Decommitting first turns the range back into a reservation. Only the release then frees it.
    services.decommit(base, bytes);
    check(stateAt(base) == MEM_RESERVE && stateAt(base + bytes - 1) == MEM_RESERVE,
          "after the decommit the region is reserved again");
    services.release(base, bytes);
    check(stateAt(base) == MEM_FREE, "after the release the region is free");
}

void reserveBeyondTheAddressSpace(WindowsMemoryServices& services) {
    // A size beyond the total user address space cannot be reserved.
    const std::uint64_t beyond = services.memoryStatus().dwTotalVirtual + GiB;
    check(services.reserve(beyond) == 0, "a reservation beyond the user address space fails");
}

void commitBeyondTheCommitLimit(WindowsMemoryServices& services, const char* wine) {
    // One GiB past the commit limit: the reservation is expected to succeed, and the commit to
    // fail.
    const std::uint64_t beyond = services.memoryStatus().dwTotalPageFile + GiB;
    const std::uintptr_t base = services.reserve(beyond);
    check(base != 0, "a reservation beyond the commit limit, inside the address space");
    if (base == 0) {
        return;
    }
    const bool committed = services.commit(base, beyond);
    // On Windows, and on Wine when the commit is refused, the refusal and the untouched
    // reservation are checked.
    if (wine == nullptr || !committed) {
        check(!committed, "a commit beyond the commit limit fails");
        check(stateAt(base) == MEM_RESERVE, "the reservation is left as it was");
    } else {
        // Wine lets Linux, which promises more than it has, decide; nothing is touched here.
        std::printf("NOTE: Wine %s commits beyond the commit limit, where Windows refuses\n", wine);
        check(stateAt(base) == MEM_COMMIT, "Wine: the range reads as committed");
        // The range is committed here, so it is decommitted before the common release below.
        services.decommit(base, beyond);
    }
    services.release(base, beyond);
    check(stateAt(base) == MEM_FREE, "the reservation is then released");
}

}  // namespace

int main() {
    // Read once. It labels the run and decides the Wine branch of the commit test.
    const char* wine = wineVersion();
    std::printf("running on %s%s\n", wine != nullptr ? "Wine " : "Windows",
                wine != nullptr ? wine : "");
    WindowsMemoryServices services;
    granularityAndFigures(services);
    roomIsTheCommitLimitsHeadroom(services);
    attemptOf64MiB(services);
    reserveBeyondTheAddressSpace(services);
    commitBeyondTheCommitLimit(services, wine);
    std::printf("%d check%s failed\n", failures, failures == 1 ? "" : "s");
    // The process status is 0 only when no check failed.
    return failures == 0 ? 0 : 1;
}
