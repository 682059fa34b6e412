#include "AttemptBench.h"

#include <sys/mman.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>

#include "NothingFreeServices.h"
#include "Stopwatch.h"
#include "frmTessik.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr int pairs = 15;

// What the machine can do at best: map, touch every byte, unmap.
double bareSeconds(std::uint64_t bytes, bool hugePages) {
    const auto start = std::chrono::steady_clock::now();
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    if (hugePages) {
        madvise(region, bytes, MADV_HUGEPAGE);
    }
    std::memset(region, 0x61, bytes);
    munmap(region, bytes);
    return secondsSince(start);
}

double limitSeconds(std::uint64_t bytes) {
    return std::min(bareSeconds(bytes, false), bareSeconds(bytes, true));
}

double attemptSeconds(QPushButton* go) {
    const auto start = std::chrono::steady_clock::now();
    go->click();
    return secondsSince(start);
}

}  // namespace

void benchAttemptAgainstLimit() {
    NothingFreeServices services;
    frmTessik window(services);
    window.show();
    auto* go = window.findChild<QPushButton*>("cbFree");

    std::printf(
        "\n\"Go!\" attempt against the limit (bare mmap + memset + munmap, the faster of\n"
        "4 KiB and huge pages), %d alternating pairs after one warm-up each, GB/s\n\n",
        pairs);
    std::printf(
        "| size | limit, median | attempt, median | attempt ÷ limit, min / median / max |\n");
    std::printf("|---|---|---|---|\n");
    for (const std::uint64_t megabytes : {256, 1024, 4096}) {
        const std::uint64_t bytes = megabytes * MiB;
        window.findChild<QLineEdit*>("txtMB")->setText(QString::number(megabytes));
        limitSeconds(bytes);
        attemptSeconds(go);
        std::vector<double> limits, attempts, ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            // Alternating the order too, so that drift of the machine cancels.
            const bool limitFirst = pair % 2 == 0;
            const double first = limitFirst ? limitSeconds(bytes) : attemptSeconds(go);
            const double second = limitFirst ? attemptSeconds(go) : limitSeconds(bytes);
            limits.push_back(limitFirst ? first : second);
            attempts.push_back(limitFirst ? second : first);
            ratios.push_back(attempts.back() / limits.back());
        }
        const Spread limit = spreadOf(limits);
        const Spread attempt = spreadOf(attempts);
        const Spread ratio = spreadOf(ratios);
        std::printf("| %s | %.2f | %.2f | %.3f / %.3f / %.3f |\n",
                    megabytes < 1024    ? "256 MiB"
                    : megabytes == 1024 ? "1 GiB"
                                        : "4 GiB",
                    bytes / limit.median / 1e9, bytes / attempt.median / 1e9, ratio.min,
                    ratio.median, ratio.max);
        std::fflush(stdout);
    }
}
