// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeldRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "ProcFile.h"
#include "TextFields.h"

namespace {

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

}  // namespace

HeldRegion::HeldRegion(const std::string& root, std::uint64_t pageSize)
    : root_(root), pageSize_(pageSize), residentAhead_(hugePageSize(root) / pageSize_) {}

std::uintptr_t HeldRegion::reserve(std::uint64_t bytes, bool toDiskSwap) {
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
    ::madvise(base, bytes, toDiskSwap ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
    return reinterpret_cast<std::uintptr_t>(base);
}

bool HeldRegion::commit(std::uintptr_t base, std::uint64_t bytes) {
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
    return true;
}

void HeldRegion::write(std::uintptr_t destination, const void* source, std::uint64_t bytes) {
    // Blocks come in ascending order. Asking for the next block's cache lines now overlaps
    // their fetch with this copy; the hardware's own prefetch stops at every page boundary.
    // A prefetch never faults, so asking past the region's end is harmless.
    for (std::uint64_t offset = 0; offset < bytes; offset += cacheLineBytes) {
        __builtin_prefetch(pointer(destination + bytes + offset), 1);
    }
    std::memcpy(pointer(destination), source, bytes);
}

void HeldRegion::decommit(std::uintptr_t base, std::uint64_t bytes) {
    ::madvise(pointer(base), bytes, MADV_DONTNEED);
    ::mprotect(pointer(base), bytes, PROT_NONE);
}

void HeldRegion::release(std::uintptr_t base, std::uint64_t bytes) {
    ::munmap(pointer(base), bytes);
    setOomScoreAdj(root_, std::exchange(oomScoreAdjBefore_, {}));
}

std::uint64_t HeldRegion::takenAheadOfWrites(std::uintptr_t end, std::uint64_t unwritten) {
    // A control group is charged in batches of 64 pages, ahead of what it holds.
    const std::uint64_t chargeBatch = 64 * pageSize_;
    // The pages of the unwritten part that the kernel has given already, within the reach of
    // one huge page: what the region really holds, whatever the page sizes.
    const std::uint64_t window =
        std::min<std::uint64_t>(unwritten, residentAhead_.size() * pageSize_);
    if (window == 0 || ::mincore(pointer(end - unwritten), window, residentAhead_.data()) != 0) {
        return chargeBatch;
    }
    const auto pages = static_cast<std::ptrdiff_t>(window / pageSize_);
    const auto resident = std::count_if(residentAhead_.begin(), residentAhead_.begin() + pages,
                                        [](unsigned char page) { return (page & 1) != 0; });
    return chargeBatch + static_cast<std::uint64_t>(resident) * pageSize_;
}
