// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptBench.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// The cheapest known ways to have the machine find `bytes` at once: map, write every byte from
// user space, unmap; and the kernel zeroing it all itself, which writes no byte of ours.
enum class Bare {
    MemsetSmallPages,  // memset with 4 KiB pages
    MemsetHugePages,   // memset with huge pages
    PatternStores,     // the fill's 8 bytes stored by the CPU's string store (rep stosq)
    StringMove,        // the fill block copied by the CPU's string move (rep movsb)
    StreamingStores,   // the fill block copied by non-temporal 16-byte stores
    PrefetchedCopy,    // the fill block copied by memcpy, the next block's lines prefetched
    KernelZeroing,     // MADV_POPULATE_WRITE: the kernel's zeroing alone
};
constexpr const char* bareNames[] = {
    "memset, 4 KiB pages",    "memset, huge pages", "rep stosq of the pattern",
    "rep movsb of the block", "streaming stores",   "memcpy, next block prefetched",
    "kernel zeroing"};
constexpr std::uint64_t fillBlock = 65536;

// The attempt's fill: "a" in UTF-16, 0x61 0x00 over and over.
const unsigned char* fillBytes() {
    static const std::u16string text(fillBlock / 2, u'a');
    return reinterpret_cast<const unsigned char*>(text.data());
}

void writeEveryByte(unsigned char* region, std::uint64_t bytes, Bare how) {
    const unsigned char* fill = fillBytes();
    std::uint64_t pattern = 0;
    std::memcpy(&pattern, fill, sizeof pattern);
    for (std::uint64_t offset = 0; offset < bytes; offset += fillBlock) {
        unsigned char* block = region + offset;
        switch (how) {
            case Bare::PatternStores: {
                std::uint64_t words = fillBlock / 8;
                asm volatile("rep stosq" : "+D"(block), "+c"(words) : "a"(pattern) : "memory");
                break;
            }
            case Bare::StringMove: {
                const unsigned char* from = fill;
                std::uint64_t count = fillBlock;
                asm volatile("rep movsb" : "+D"(block), "+S"(from), "+c"(count) : : "memory");
                break;
            }
            case Bare::StreamingStores:
                for (std::uint64_t at = 0; at < fillBlock; at += 16) {
                    _mm_stream_si128(reinterpret_cast<__m128i*>(block + at),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(fill + at)));
                }
                break;
            case Bare::PrefetchedCopy:
                for (std::uint64_t at = 0; at < fillBlock; at += 64) {
                    __builtin_prefetch(block + fillBlock + at, 1);
                }
                std::memcpy(block, fill, fillBlock);
                break;
            default:
                std::memset(block, 0x61, fillBlock);
        }
    }
    _mm_sfence();
}

double bareSeconds(std::uint64_t bytes, Bare how) {
    const auto start = std::chrono::steady_clock::now();
    void* region = mapOrExit(bytes);
    if (how != Bare::MemsetSmallPages) {
        madvise(region, bytes, MADV_HUGEPAGE);
    }
    if (how == Bare::KernelZeroing) {
        if (madvise(region, bytes, MADV_POPULATE_WRITE) != 0) {
            std::perror("madvise(MADV_POPULATE_WRITE)");
            std::exit(1);
        }
    } else {
        writeEveryByte(static_cast<unsigned char*>(region), bytes, how);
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
        bareSeconds(bytes, Bare::MemsetSmallPages);
    }
}

}  // namespace

void benchAttemptAgainstLimit() {
    NothingFreeServices services;
    frmTessik window(services);
    window.show();
    auto* go = window.findChild<QPushButton*>("cbFree");

    std::printf(
        "\n\"Go!\" and --go against the limit: the fastest median of the bare ways that write "
        "every byte\n(map, write, unmap: memset with 4 KiB or huge pages, and with huge pages the "
        "fill's pattern by rep stosq,\nits block by rep movsb, by streaming stores or by memcpy "
        "with "
        "the next block prefetched); the "
        "kernel's zeroing alone (MADV_POPULATE_WRITE),\nwhich writes no byte of ours, beside it; "
        "%d rounds after a warm-up, GB/s\n\n",
        rounds);
    std::printf(
        "| size | limit, median (which) | kernel zeroing, median | \"Go!\", median | --go, median "
        "| \"Go!\" ÷ limit in the same round, min / median / max | --go ÷ limit, median | "
        "fastest \"Go!\" ÷ fastest limit run | fastest --go ÷ fastest limit run |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::uint64_t megabytes : {256, 1024, 4096}) {
        const std::uint64_t bytes = megabytes * MiB;
        const QString text = QString::number(megabytes);
        window.findChild<QLineEdit*>("txtMB")->setText(text);
        std::vector<std::function<double()>> runs = {
            [&] { return attemptSeconds(go); },
            [&] { return goSeconds(services, text); },
        };
        constexpr int firstBare = 2;
        for (const Bare how :
             {Bare::MemsetSmallPages, Bare::MemsetHugePages, Bare::PatternStores, Bare::StringMove,
              Bare::StreamingStores, Bare::PrefetchedCopy, Bare::KernelZeroing}) {
            runs.push_back([bytes, how] { return bareSeconds(bytes, how); });
        }
        const int variants = static_cast<int>(runs.size());
        const int kernelZeroing = variants - 1;
        warmUp(bytes);
        for (const auto& run : runs) {
            run();
        }
        std::vector<std::vector<double>> seconds(variants);
        for (int round = 0; round < rounds; ++round) {
            // Each goes first, second and so on in turn, so that drift of the machine cancels.
            for (int turn = 0; turn < variants; ++turn) {
                const int which = (round + turn) % variants;
                seconds[which].push_back(runs[which]());
            }
        }
        // The limit: the fastest way that writes every byte, as the attempt must.
        int fastest = firstBare;
        for (int bare = firstBare + 1; bare < kernelZeroing; ++bare) {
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
        for (int bare = firstBare; bare < kernelZeroing; ++bare) {
            fastestBare = std::min(fastestBare, spreadOf(seconds[bare]).min);
        }
        // The host of a virtual machine only ever adds time, so the fastest runs are the
        // nearest to what each side costs by itself.
        const Spread attempt = spreadOf(seconds[0]);
        const Spread fromTerminal = spreadOf(seconds[1]);
        const Spread ratio = ratiosTo(seconds[0]);
        std::printf(
            "| %s | %.2f (%s) | %.2f | %.2f | %.2f | %.3f / %.3f / %.3f | %.3f | %.3f | %.3f |\n",
            megabytes < 1024    ? "256 MiB"
            : megabytes == 1024 ? "1 GiB"
                                : "4 GiB",
            bytes / spreadOf(limits).median / 1e9, bareNames[fastest - firstBare],
            bytes / spreadOf(seconds[kernelZeroing]).median / 1e9, bytes / attempt.median / 1e9,
            bytes / fromTerminal.median / 1e9, ratio.min, ratio.median, ratio.max,
            ratiosTo(seconds[1]).median, attempt.min / fastestBare, fromTerminal.min / fastestBare);
        std::fflush(stdout);
    }
}
