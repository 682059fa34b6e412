// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxMemoryServices.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>
#include <utility>

#include "ProcessesOutOfSight.h"
#include "SafetyMargins.h"
#include "TextFields.h"
#include "ZoneInfo.h"

namespace {

// The user half of the address space that the kernel gives a process unless it asks for more.
#if defined(__x86_64__)
constexpr std::uint64_t architectureUserSpace = (std::uint64_t{1} << 47) - 4096;
#elif defined(__aarch64__)
constexpr std::uint64_t architectureUserSpace = std::uint64_t{1} << 48;
#else
#error "Tell the user address space of this architecture."
#endif

std::uint64_t userAddressSpace() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::min<std::uint64_t>(limit.rlim_cur, architectureUserSpace);
    }
    return architectureUserSpace;
}

constexpr std::uint64_t cacheLineBytes = 64;

void* pointer(std::uintptr_t address) {
    return reinterpret_cast<void*>(address);
}

constexpr const char* oomScoreAdjFile = "/proc/self/oom_score_adj";

// How far ahead of the writes the kernel may fill a region: a whole huge page at its first
// write, where it gives huge pages; only the page written otherwise.
std::uint64_t hugePageSize(const std::string& root) {
    const std::string enabled =
        readWholeFile((root + "/sys/kernel/mm/transparent_hugepage/enabled").c_str());
    if (enabled.empty() || enabled.find("[never]") != std::string::npos) {
        return 0;
    }
    const std::string size =
        readWholeFile((root + "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size").c_str());
    const auto fields = words(size);
    return fields.size() == 1 ? wholeNumber(fields[0]).value_or(0) : 0;
}

void setOomScoreAdj(const std::string& root, std::string_view value) {
    if (value.empty()) {
        return;
    }
    const int fd = ::open((root + oomScoreAdjFile).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, value.data(), value.size());
        ::close(fd);
    }
}

// The groups' folders below `root`, where a fixture stands for the machine.
std::vector<MemoryControlGroup> underRoot(std::vector<MemoryControlGroup> groups,
                                          const std::string& root) {
    for (MemoryControlGroup& group : groups) {
        group.mountPoint.insert(0, root);
        group.folder.insert(0, root);
    }
    return groups;
}

}  // namespace

LinuxMemoryServices::LinuxMemoryServices(const std::string& root,
                                         std::function<void()> betweenLooks)
    : LinuxMemoryServices(root, readWholeFile((root + "/proc/self/mountinfo").c_str()),
                          std::move(betweenLooks)) {}

LinuxMemoryServices::LinuxMemoryServices(const std::string& root, const std::string& mountInfo,
                                         std::function<void()> betweenLooks)
    : root_(root),
      betweenLooks_(betweenLooks ? std::move(betweenLooks)
                                 : [] { std::this_thread::sleep_for(margins::betweenLooks); }),
      memInfo_((root + "/proc/meminfo").c_str()),
      statm_((root + "/proc/self/statm").c_str()),
      swaps_((root + "/proc/swaps").c_str()),
      zswapEnabled_((root + "/sys/module/zswap/parameters/enabled").c_str()),
      zswapMaxPoolPercent_((root + "/sys/module/zswap/parameters/max_pool_percent").c_str()),
      machinePressure_((root + "/proc/pressure/memory").c_str()),
      zoneInfo_((root + "/proc/zoneinfo").c_str()),
      overcommitMemory_((root + "/proc/sys/vm/overcommit_memory").c_str()),
      groups_(underRoot(
          findMemoryControlGroups(readWholeFile((root + "/proc/self/cgroup").c_str()), mountInfo),
          root)),
      runningGuards_(root),
      pageSize_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))),
      guardsOutOfSight_(processesOutOfSightHere(mountInfo, root)),
      residentAhead_(hugePageSize(root) / pageSize_) {
    for (const MemoryControlGroup& group : groups_) {
        if (!group.unified) {
            continue;
        }
        // systemd-oomd watches the unit it manages, often a slice or a user's service above.
        for (std::string folder = group.folder;; folder.erase(folder.rfind('/'))) {
            groupPressures_.push_back(
                std::make_unique<ProcFile>((folder + "/memory.pressure").c_str()));
            if (folder.size() <= group.mountPoint.size() ||
                folder.rfind('/') < group.mountPoint.size()) {
                break;
            }
        }
    }
}

SystemInfo LinuxMemoryServices::systemInfo() {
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
    status.dwTotalVirtual = userAddressSpace();
    // statm's first figure is VmSize in pages: all that this process has mapped.
    const std::string_view statm = statm_.read();
    std::uint64_t mappedPages = 0;
    std::from_chars(statm.data(), statm.data() + statm.size(), mappedPages);
    const std::uint64_t mapped = mappedPages * pageSize_;
    status.dwAvailVirtual = status.dwTotalVirtual > mapped ? status.dwTotalVirtual - mapped : 0;
    return status;
}

MemoryRoom LinuxMemoryServices::room() {
    const auto now = std::chrono::steady_clock::now();
    if (forRoomFound_ == std::chrono::steady_clock::time_point{} ||
        now - forRoomFound_ >= margins::surroundingsKeptFor) {
        forRoom_ = findSurroundings();
        forRoomFound_ = now;
    }
    // Each file read once: the budget is made of the same figures that the room shows.
    const BudgetFigures figures = readBudgetFigures(forRoom_);
    MemoryRoom room;
    CommitBudget budget = commitBudget(figures, forRoom_.guards);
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
    if (figures.zswapMaxPoolPercent) {
        room.zswapPool = figures.info.zswap;
    }
    const std::string_view pressure = machinePressure_.read();
    room.pressureSomeAvg10 = pressureAvg10(pressure, "some");
    room.pressureFullAvg10 = pressureAvg10(pressure, "full");
    if (const auto headroom = commitHeadroom(figures)) {
        room.commitLimit = figures.info.commitLimit;
        room.commitHeadroom = headroom;
    }
    room.guardsOutOfSight = guardsOutOfSight_;
    return room;
}

LinuxMemoryServices::Surroundings LinuxMemoryServices::findSurroundings() {
    Surroundings found{.guards = runningGuards_.find(),
                       .protectedGroups = protectedGroupsBeside(groups_),
                       .guardedPressures = {}};
    if (guardsOutOfSight_) {
        for (MemoryGuard& assumed : guardsAssumedOutOfSight()) {
            found.guards.push_back(std::move(assumed));
        }
    }
    const auto unified =
        std::find_if(groups_.begin(), groups_.end(),
                     [](const MemoryControlGroup& group) { return group.unified; });
    for (const MemoryGuard& guard : found.guards) {
        for (const std::string& path : guard.pressureGroups) {
            if (unified != groups_.end()) {
                found.guardedPressures.push_back(std::make_unique<ProcFile>(
                    (unified->mountPoint + path + "/memory.pressure").c_str()));
            }
        }
    }
    return found;
}

std::uintptr_t LinuxMemoryServices::reserve(std::uint64_t bytes) {
    // Not MAP_NORESERVE: the commit below must be seen by the kernel's commit accounting.
    // Uncached memory (asked for elsewhere) has no counterpart for ordinary memory here.
    void* base = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return 0;
    }
    // Huge pages where the kernel has them: fewer faults make the writes run at memory speed.
    // Not where disk swap is to take what memory cannot hold: huge pages on their way to disk
    // stay in memory as swap cache long after they are written (hundreds of MiB of it), and the
    // looks give way long before the swap is used; small pages leave as fast as the disk takes
    // them. Asked for outright: where huge pages are "always", as Debian's kernel has them, not
    // asking still gives them.
    const bool toDiskSwap =
        bytes > parseMemInfo(memInfo_.read()).memAvailable && swapAreas(swaps_.read()).diskFree > 0;
    ::madvise(base, bytes, toDiskSwap ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
    return reinterpret_cast<std::uintptr_t>(base);
}

bool LinuxMemoryServices::commit(std::uintptr_t base, std::uint64_t bytes) {
    // Linux would promise more than it has and kill someone when the writes come; refuse
    // up front what the machine, this process's control group or a memory guard would not
    // let it have now.
    Surroundings surroundings = findSurroundings();
    PressureWatch watch(surroundings.guards);
    // Beside a guard that acts on pressure, pressure already near its line, or there for the
    // last minute, leaves no time for the reclaim that the writes would need: the guard would
    // kill before the watch below had seen enough to give way.
    const MemInfo info = parseMemInfo(memInfo_.read());
    const bool needsReclaim =
        bytes + margins::of(margins::systemReserve, info.memTotal) > info.memFree;
    if ((needsReclaim && watch.highAlready(fullPressure(surroundings))) ||
        !roomLasts(bytes, surroundings, watch, false)) {
        return false;
    }
    // Should a process have to be killed while the region is held after all, let it be this
    // one: it holds no data, the user's other programs do. Only then: an idle monitor should
    // be the last to go when memory is tight, since that is when the user looks at it. Only
    // where what was there can be put back.
    oomScoreAdjBefore_ = readWholeFile((root_ + oomScoreAdjFile).c_str());
    if (!oomScoreAdjBefore_.empty()) {
        setOomScoreAdj(root_, "1000");
    }
    if (::mprotect(pointer(base), bytes, PROT_READ | PROT_WRITE) != 0) {
        setOomScoreAdj(root_, std::exchange(oomScoreAdjBefore_, {}));
        return false;
    }
    held_ = HeldRegion{.surroundings = std::move(surroundings),
                       .pressureWatch = std::move(watch),
                       .end = base + bytes};
    return true;
}

std::optional<FullPressure> LinuxMemoryServices::fullPressure(const Surroundings& surroundings) {
    std::optional<FullPressure> highest = ::fullPressure(machinePressure_.read());
    for (const auto* files : {&std::as_const(groupPressures_), &surroundings.guardedPressures}) {
        for (const auto& group : *files) {
            highest = higher(highest, ::fullPressure(group->read()));
        }
    }
    return highest;
}

bool LinuxMemoryServices::canStillBack(std::uint64_t bytes) {
    if (!held_) {
        return false;
    }
    // What the kernel took ahead of the writes is no longer in the figures.
    const std::uint64_t notYetTaken = bytes - std::min(bytes, takenAheadOfWrites(*held_, bytes));
    return roomLasts(notYetTaken, held_->surroundings, held_->pressureWatch, true);
}

bool LinuxMemoryServices::roomLasts(std::uint64_t bytes, const Surroundings& surroundings,
                                    PressureWatch& watch, bool writing) {
    if (watch.tooHighTooLong(fullPressure(surroundings), PressureWatch::Clock::now())) {
        return false;
    }
    // A shortage counts only when it lasts through the looks. Nothing is written meanwhile.
    for (int look = 1;; ++look) {
        BudgetFigures figures = readBudgetFigures(surroundings);
        // Once the region is committed, the kernel has promised it: what it may promise
        // besides no longer bounds the writes.
        figures.strictOvercommit &= !writing;
        figures.writing = writing;
        bool enough = bytes <= commitBudget(figures, surroundings.guards).bytes;
        // Only where the figures fall short: on a machine of many CPUs zoneinfo is tens of KiB.
        if (!enough && writing) {
            figures.perCpuListFree = perCpuListPages(zoneInfo_.read()) * pageSize_;
            enough = bytes <= commitBudget(figures, surroundings.guards).bytes;
        }
        if (enough) {
            return true;
        }
        if (look == margins::looksBeforeGivingWay) {
            return false;
        }
        betweenLooks_();
    }
}

std::uint64_t LinuxMemoryServices::takenAheadOfWrites(const HeldRegion& region,
                                                      std::uint64_t unwritten) {
    // A control group is charged in batches of 64 pages, ahead of what it holds.
    const std::uint64_t chargeBatch = 64 * pageSize_;
    // The pages of the unwritten part that the kernel has given already, within the reach of
    // one huge page: what the region really holds, whatever the page sizes.
    const std::uint64_t window =
        std::min<std::uint64_t>(unwritten, residentAhead_.size() * pageSize_);
    if (window == 0 ||
        ::mincore(pointer(region.end - unwritten), window, residentAhead_.data()) != 0) {
        return chargeBatch;
    }
    const auto pages = static_cast<std::ptrdiff_t>(window / pageSize_);
    const auto resident = std::count_if(residentAhead_.begin(), residentAhead_.begin() + pages,
                                        [](unsigned char page) { return (page & 1) != 0; });
    return chargeBatch + static_cast<std::uint64_t>(resident) * pageSize_;
}

BudgetFigures LinuxMemoryServices::readBudgetFigures(const Surroundings& surroundings) {
    return {
        .info = parseMemInfo(memInfo_.read()),
        .swaps = swapAreas(swaps_.read()),
        .zswapMaxPoolPercent =
            zswapMaxPoolPercent(zswapEnabled_.read(), zswapMaxPoolPercent_.read()),
        .group = tightestMemoryGroup(groups_),
        .groupSwapRoom = tightestGroupSwapRoom(groups_),
        .othersProtectedCache = protectedCache(surroundings.protectedGroups),
        .strictOvercommit = overcommitMemory_.read().starts_with('2'),
    };
}

void LinuxMemoryServices::write(std::uintptr_t destination, const void* source,
                                std::uint64_t bytes) {
    // Blocks come in ascending order. Asking for the next block's cache lines now overlaps
    // their fetch with this copy; the hardware's own prefetch stops at every page boundary.
    // A prefetch never faults, so asking past the region's end is harmless.
    for (std::uint64_t offset = 0; offset < bytes; offset += cacheLineBytes) {
        __builtin_prefetch(pointer(destination + bytes + offset), 1);
    }
    std::memcpy(pointer(destination), source, bytes);
}

void LinuxMemoryServices::decommit(std::uintptr_t base, std::uint64_t bytes) {
    ::madvise(pointer(base), bytes, MADV_DONTNEED);
    ::mprotect(pointer(base), bytes, PROT_NONE);
}

void LinuxMemoryServices::release(std::uintptr_t base, std::uint64_t bytes) {
    ::munmap(pointer(base), bytes);
    held_.reset();
    setOomScoreAdj(root_, std::exchange(oomScoreAdjBefore_, {}));
}
