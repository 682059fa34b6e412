// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptBench.h"

#include <sys/mman.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <functional>

#include "NothingFreeServices.h"
#include "Stopwatch.h"
#include "frmTessik.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr int rounds = 15;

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
        "\n\"Go!\" attempt against the limit (bare mmap + memset + munmap, whichever of 4 KiB\n"
        "and huge pages has the faster median), %d rounds after one warm-up each, GB/s\n\n",
        rounds);
    std::printf(
        "| size | limit, median | attempt, median | attempt ÷ limit in the same round, min / "
        "median / max | fastest attempt ÷ fastest bare run |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const std::uint64_t megabytes : {256, 1024, 4096}) {
        const std::uint64_t bytes = megabytes * MiB;
        window.findChild<QLineEdit*>("txtMB")->setText(QString::number(megabytes));
        const std::function<double()> runs[] = {
            [&] { return attemptSeconds(go); },
            [&] { return bareSeconds(bytes, false); },
            [&] { return bareSeconds(bytes, true); },
        };
        for (const auto& run : runs) {
            run();
        }
        std::vector<double> seconds[3];
        for (int round = 0; round < rounds; ++round) {
            // Each of the three goes first, second and third in turn, so that drift of the
            // machine cancels.
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (round + turn) % 3;
                seconds[which].push_back(runs[which]());
            }
        }
        const std::vector<double>& attempts = seconds[0];
        const Spread smallPages = spreadOf(seconds[1]);
        const Spread hugePages = spreadOf(seconds[2]);
        const bool smallPagesFaster = smallPages.median <= hugePages.median;
        const std::vector<double>& limits = smallPagesFaster ? seconds[1] : seconds[2];
        const Spread& limit = smallPagesFaster ? smallPages : hugePages;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            ratios.push_back(attempts[round] / limits[round]);
        }
        // The host of a virtual machine only ever adds time, so the fastest runs are the
        // nearest to what each side costs by itself.
        const Spread attempt = spreadOf(attempts);
        const Spread ratio = spreadOf(ratios);
        std::printf("| %s | %.2f | %.2f | %.3f / %.3f / %.3f | %.3f |\n",
                    megabytes < 1024    ? "256 MiB"
                    : megabytes == 1024 ? "1 GiB"
                                        : "4 GiB",
                    bytes / limit.median / 1e9, bytes / attempt.median / 1e9, ratio.min,
                    ratio.median, ratio.max, attempt.min / std::min(smallPages.min, hugePages.min));
        std::fflush(stdout);
    }
}
