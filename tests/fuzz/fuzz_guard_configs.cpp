// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as a memory guard's settings (its first byte picks which: earlyoom's arguments,
// split at NULs; nohang's configuration; oomd.conf; oomctl dump over oomd's defaults): every
// pressure duration runs forward, and the room left before the guard's lines is never more
// than available memory and swap could give. A share beyond 100% is the guard's own to refuse.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "MemoryGuard.h"
#include "MemoryPressure.h"

namespace {

MemoryGuard guardOf(std::uint8_t kind, std::string_view text) {
    switch (kind % 4) {
        case 0: {
            std::vector<std::string_view> arguments;
            for (std::size_t start = 0; start <= text.size();) {
                const std::size_t end = std::min(text.find('\0', start), text.size());
                arguments.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            return earlyoomGuard(arguments);
        }
        case 1:
            return nohangGuard(text);
        case 2:
            return oomdGuard(text);
        default: {
            MemoryGuard oomd = oomdGuard({});
            applyOomdDump(oomd, text);
            return oomd;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const MemoryGuard guard =
        guardOf(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (guard.pressure && guard.pressure->duration < std::chrono::milliseconds(0)) {
        std::abort();
    }
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    MemInfo info;
    info.memTotal = 16 * GiB;
    info.memAvailable = 6 * GiB;
    info.swapTotal = 8 * GiB;
    info.swapFree = 5 * GiB;
    if (guardRoom(guard, info, 4 * GiB) > info.memAvailable + 4 * GiB) {
        std::abort();
    }
    static_cast<void>(guard.memAvailable.text() + guard.swapFree.text() + guard.line);
    // The watch the writes keep beside it.
    const auto watched = PressureWatch({guard}).limit();
    if (watched && watched->duration < std::chrono::milliseconds(0)) {
        std::abort();
    }
    return 0;
}
