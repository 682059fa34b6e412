// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptBench.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <functional>

#include "NothingFreeServices.h"
#include "Stopwatch.h"
#include "TerminalCommands.h"
#include "frmTessik.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr int rounds = 15;

// Linux 5.14's own zeroing of a whole range; older headers do not name it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* mapOrExit(std::uint64_t bytes) {
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    return region;
}

// The cheapest known ways to have the machine find `bytes` at once: map, touch every byte
// from user space (4 KiB or huge pages) or have the kernel zero it all itself, unmap.
enum class Bare { SmallPages, HugePages, KernelZeroing };

double bareSeconds(std::uint64_t bytes, Bare how) {
    const auto start = std::chrono::steady_clock::now();
    void* region = mapOrExit(bytes);
    if (how != Bare::SmallPages) {
        madvise(region, bytes, MADV_HUGEPAGE);
    }
    if (how == Bare::KernelZeroing) {
        if (madvise(region, bytes, MADV_POPULATE_WRITE) != 0) {
            std::perror("madvise(MADV_POPULATE_WRITE)");
            std::exit(1);
        }
    } else {
        std::memset(region, 0x61, bytes);
    }
    munmap(region, bytes);
    return secondsSince(start);
}

double attemptSeconds(QPushButton* go) {
    const auto start = std::chrono::steady_clock::now();
    go->click();
    return secondsSince(start);
}

// memstatus --go, in-process: the same engine and checks without a window. Its result line
// goes nowhere, so that it does not cut through the table.
double goSeconds(MemoryServices& services, const QString& megabytes) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(nothing, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    const int status = runAttempt(services, megabytes, false);
    const double seconds = secondsSince(start);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(nothing);
    if (status != 0) {
        std::fprintf(stderr, "memstatus --go %s: status %d\n", qPrintable(megabytes), status);
        std::exit(1);
    }
    return seconds;
}

// This machine's host takes back memory left idle, and its first touch is slow: touch as much
// as the row needs a few times before timing it.
void warmUp(std::uint64_t bytes) {
    for (int time = 0; time < 3; ++time) {
        bareSeconds(bytes, Bare::SmallPages);
    }
}

}  // namespace

void benchAttemptAgainstLimit() {
    NothingFreeServices services;
    frmTessik window(services);
    window.show();
    auto* go = window.findChild<QPushButton*>("cbFree");

    std::printf(
        "\n\"Go!\" and --go against the limit: the fastest median of a bare mmap + memset + "
        "munmap\n(4 KiB or huge pages) and of the kernel zeroing a huge-page region itself "
        "(MADV_POPULATE_WRITE);\n%d rounds after a warm-up, GB/s\n\n",
        rounds);
    std::printf(
        "| size | limit, median (which) | \"Go!\", median | --go, median | \"Go!\" ÷ limit in the "
        "same round, min / median / max | --go ÷ limit, median | fastest \"Go!\" ÷ fastest "
        "limit run |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const std::uint64_t megabytes : {256, 1024, 4096}) {
        const std::uint64_t bytes = megabytes * MiB;
        const QString text = QString::number(megabytes);
        window.findChild<QLineEdit*>("txtMB")->setText(text);
        const std::function<double()> runs[] = {
            [&] { return attemptSeconds(go); },
            [&] { return goSeconds(services, text); },
            [&] { return bareSeconds(bytes, Bare::SmallPages); },
            [&] { return bareSeconds(bytes, Bare::HugePages); },
            [&] { return bareSeconds(bytes, Bare::KernelZeroing); },
        };
        constexpr int variants = std::size(runs);
        warmUp(bytes);
        for (const auto& run : runs) {
            run();
        }
        std::vector<double> seconds[variants];
        for (int round = 0; round < rounds; ++round) {
            // Each goes first, second and so on in turn, so that drift of the machine cancels.
            for (int turn = 0; turn < variants; ++turn) {
                const int which = (round + turn) % variants;
                seconds[which].push_back(runs[which]());
            }
        }
        static const char* const bareNames[] = {"4 KiB pages", "huge pages", "kernel zeroing"};
        int fastest = 2;
        for (int bare = 3; bare < variants; ++bare) {
            if (spreadOf(seconds[bare]).median < spreadOf(seconds[fastest]).median) {
                fastest = bare;
            }
        }
        const std::vector<double>& limits = seconds[fastest];
        const auto ratiosTo = [&limits](const std::vector<double>& runs) {
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                ratios.push_back(runs[round] / limits[round]);
            }
            return spreadOf(ratios);
        };
        double fastestBare = limits.front();
        for (int bare = 2; bare < variants; ++bare) {
            fastestBare = std::min(fastestBare, spreadOf(seconds[bare]).min);
        }
        // The host of a virtual machine only ever adds time, so the fastest runs are the
        // nearest to what each side costs by itself.
        const Spread attempt = spreadOf(seconds[0]);
        const Spread fromTerminal = spreadOf(seconds[1]);
        const Spread ratio = ratiosTo(seconds[0]);
        std::printf("| %s | %.2f (%s) | %.2f | %.2f | %.3f / %.3f / %.3f | %.3f | %.3f |\n",
                    megabytes < 1024    ? "256 MiB"
                    : megabytes == 1024 ? "1 GiB"
                                        : "4 GiB",
                    bytes / spreadOf(limits).median / 1e9, bareNames[fastest - 2],
                    bytes / attempt.median / 1e9, bytes / fromTerminal.median / 1e9, ratio.min,
                    ratio.median, ratio.max, ratiosTo(seconds[1]).median,
                    attempt.min / fastestBare);
        std::fflush(stdout);
    }
}
