// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxMemoryServices.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "MemInfo.h"

namespace {

// The user half of the address space that the kernel gives a process unless it asks for more.
#if defined(__x86_64__)
constexpr std::uint64_t architectureUserSpace = (std::uint64_t{1} << 47) - 4096;
#elif defined(__aarch64__)
// With 48-bit virtual addresses the user half here is the whole 2^48 bytes, 256 TiB, whereas the
// x86-64 figure above stops one 4096-byte page short of 2^47, 128 TiB.
constexpr std::uint64_t architectureUserSpace = std::uint64_t{1} << 48;
#else
#error "Tell the user address space of this architecture."
#endif

// The soft RLIMIT_AS, where one is set, capped at the architecture's figure: ulimit -v 8388608
// (KiB) gives rlim_cur of 8 GiB and so 8 GiB. Where getrlimit fails or there is no limit, the
// architecture's figure stands.
std::uint64_t userAddressSpace() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::min<std::uint64_t>(limit.rlim_cur, architectureUserSpace);
    }
    return architectureUserSpace;
}

}  // namespace

// Reads mountinfo once, so that the private constructor can build every member from that same
// text.
LinuxMemoryServices::LinuxMemoryServices(const std::string& root,
                                         std::function<void()> betweenLooks)
    : LinuxMemoryServices(root, readWholeFile((root + "/proc/self/mountinfo").c_str()),
                          std::move(betweenLooks)) {}

// The members are built in the header's order: pageSize_ is read before decision_ and region_ use
// it, and surroundings_ comes before decision_, which keeps a reference to its groups; declared
// earlier, surroundings_ is also destroyed after decision_.
LinuxMemoryServices::LinuxMemoryServices(const std::string& root, const std::string& mountInfo,
                                         std::function<void()> betweenLooks)
    : memInfo_((root + "/proc/meminfo").c_str()),
      statm_((root + "/proc/self/statm").c_str()),
      pageSize_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))),
      surroundings_(root, mountInfo),
      decision_(root, pageSize_, surroundings_.groups(), std::move(betweenLooks)),
      region_(root, pageSize_) {}

SystemInfo LinuxMemoryServices::systemInfo() {
    // The page size stands in for the allocation granularity; it fits an int32 for any page size
    // the kernel has.
    return {.dwAllocationGranularity = static_cast<std::int32_t>(pageSize_)};
}

MemoryStatus LinuxMemoryServices::memoryStatus() {
    const MemInfo info = parseMemInfo(memInfo_.read());
    MemoryStatus status;
    status.dwMemoryLoad = memoryLoadPercent(info);
    status.dwTotalPhys = info.memTotal;
    // Never-used memory, not MemAvailable: the page cache is what an attempt can push out.
    status.dwAvailPhys = info.memFree;
    status.dwTotalPageFile = info.swapTotal;
    status.dwAvailPageFile = info.swapFree;
    // The total comes from the rlimit or the architecture, not from the mappings, so the free part
    // below may be clamped.
    status.dwTotalVirtual = userAddressSpace();
    // statm's first figure is VmSize in pages: all that this process has mapped.
    const std::string_view statm = statm_.read();
    std::uint64_t mappedPages = 0;
    // from_chars stops at the first space, so only VmSize is read; where statm does not parse,
    // mappedPages stays 0 and the whole space counts as unmapped.
    std::from_chars(statm.data(), statm.data() + statm.size(), mappedPages);
    const std::uint64_t mapped = mappedPages * pageSize_;
    // Clamped at 0: a ulimit -v below what is already mapped would otherwise wrap round. Example:
    // 2000 mapped pages of 4096 bytes leave the total less 8,192,000 bytes.
    status.dwAvailVirtual = status.dwTotalVirtual > mapped ? status.dwTotalVirtual - mapped : 0;
    return status;
}

MemoryRoom LinuxMemoryServices::room() {
    const Surroundings& surroundings = surroundings_.forRoom();
    // Each file read once: the budget is made of the same figures that the room shows.
    const BudgetFigures figures = decision_.figures(surroundings);
    MemoryRoom room;
    // The budget is worked out from the same figures as the fields below, so the room shown and
    // the budget agree with each other.
    CommitBudget budget = commitBudget(figures, surroundings.guards);
    room.budget = budget.bytes;
    room.bound = std::move(budget.bound);
    room.available = figures.info.memAvailable;
    room.linuxFigures = true;
    if (figures.group) {
        room.groupLimit = figures.group->limit;
        room.groupRoom = figures.group->room;
    }
    room.diskSwapTotal = figures.swaps.diskTotal;
    room.diskSwapFree = figures.swaps.diskFree;
    room.memorySwapTotal = figures.swaps.memoryTotal;
    room.memorySwapFree = figures.swaps.memoryFree;
    // zswapMaxPoolPercent is set only where zswap is on; elsewhere the pool stays unset rather
    // than showing a 0 from meminfo.
    if (figures.zswapMaxPoolPercent) {
        room.zswapPool = figures.info.zswap;
    }
    const std::string_view pressure = decision_.machinePressure();
    room.pressureSomeAvg10 = pressureAvg10(pressure, "some");
    room.pressureFullAvg10 = pressureAvg10(pressure, "full");
    // Headroom comes back only under strict overcommit, so the limit and headroom appear only when
    // they bound a commit.
    if (const auto headroom = commitHeadroom(figures)) {
        room.commitLimit = figures.info.commitLimit;
        room.commitHeadroom = headroom;
    }
    room.guardsOutOfSight = surroundings_.guardsOutOfSight();
    return room;
}

std::uintptr_t LinuxMemoryServices::reserve(std::uint64_t bytes) {
    // Small pages are asked for only where bytes exceed MemAvailable and disk swap has room free.
    return region_.reserve(bytes, decision_.toDiskSwap(bytes));
}

bool LinuxMemoryServices::commit(std::uintptr_t base, std::uint64_t bytes) {
    // The surroundings are looked for afresh at each commit, so guards started since the last one
    // count.
    Surroundings surroundings = surroundings_.find();
    PressureWatch watch(surroundings.guards);
    // The decision comes before mprotect, so a refused commit changes neither the mapping nor
    // oom_score_adj. holding_ is set only when both pass, so canStillBack answers false until a
    // commit has succeeded.
    if (!decision_.allowsCommit(bytes, surroundings, watch) || !region_.commit(base, bytes)) {
        return false;
    }
    holding_ = Holding{.surroundings = std::move(surroundings),
                       .pressureWatch = std::move(watch),
                       .end = base + bytes};
    return true;
}

bool LinuxMemoryServices::canStillBack(std::uint64_t bytes) {
    if (!holding_) {
        return false;
    }
    // What the kernel took ahead of the writes is no longer in the figures.
    const std::uint64_t notYetTaken =
        bytes - std::min(bytes, region_.takenAheadOfWrites(holding_->end, bytes));
    // Passed as writing: strict overcommit no longer bounds it, and the per-CPU lists may count.
    return decision_.roomLasts(notYetTaken, holding_->surroundings, holding_->pressureWatch, true);
}

void LinuxMemoryServices::write(std::uintptr_t destination, const void* source,
                                std::uint64_t bytes) {
    region_.write(destination, source, bytes);
}

void LinuxMemoryServices::decommit(std::uintptr_t base, std::uint64_t bytes) {
    region_.decommit(base, bytes);
}

void LinuxMemoryServices::release(std::uintptr_t base, std::uint64_t bytes) {
    region_.release(base, bytes);
    // Reset after the region, which puts oom_score_adj back, so that any later canStillBack
    // answers false.
    holding_.reset();
}
