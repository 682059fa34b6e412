// SPDX-License-Identifier: GPL-3.0-or-later
// Another program on a busy machine: takes MiB of anonymous memory, fills every page of it
// (with data that does not compress, or with one repeated byte), says "holding N MiB" and
// holds it until its standard input closes. With --wait it takes the memory only once a line
// comes on its standard input; with --touch it keeps writing every page while it holds them,
// as a program at work does; with --climb it takes MiB after MiB, saying how much it holds
// after each, until the kernel stops it: what the machine really gives. Its memory goes when
// the test that started it goes.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void fillShare(std::uint64_t* words, std::uint64_t count, bool incompressible, unsigned seed) {
    if (!incompressible) {
        std::memset(words, 0x61, count * sizeof *words);
        return;
    }
    // xorshift64: fast, and as good as random to a compressor.
    std::uint64_t state = 0x9e3779b97f4a7c15 + seed;
    for (std::uint64_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

// A share per CPU at once: where the host backs memory a page fault at a time on the CPU that
// touches it, each CPU adds its own pace.
void fill(std::uint64_t* words, std::uint64_t count, bool incompressible) {
    const unsigned cpus = std::max(1U, std::thread::hardware_concurrency());
    const std::uint64_t share = (count + cpus - 1) / cpus;
    std::vector<std::jthread> fillers;
    for (unsigned cpu = 0; cpu < cpus && cpu * share < count; ++cpu) {
        fillers.emplace_back(fillShare, words + cpu * share, std::min(share, count - cpu * share),
                             incompressible, cpu);
    }
}

// `bytes` of anonymous memory, every page written; nothing where the system gives none.
void* takeFilled(std::uint64_t bytes, bool incompressible) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return nullptr;
    }
    fill(static_cast<std::uint64_t*>(memory), bytes / sizeof(std::uint64_t), incompressible);
    return memory;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fputs("usage: memory_hog MIB [--incompressible] [--wait] [--touch] [--climb]\n",
                   stderr);
        return 2;
    }
    const std::uint64_t mebibytes = std::strtoull(argv[1], nullptr, 10);
    bool incompressible = false;
    bool wait = false;
    bool touch = false;
    bool climb = false;
    for (int i = 2; i < argc; ++i) {
        climb |= std::string_view(argv[i]) == "--climb";
        incompressible |= std::string_view(argv[i]) == "--incompressible";
        wait |= std::string_view(argv[i]) == "--wait";
        touch |= std::string_view(argv[i]) == "--touch";
    }
    std::string line;
    if (wait && !std::getline(std::cin, line)) {
        return 0;
    }
    const std::uint64_t bytes = mebibytes << 20;
    void* memory = nullptr;
    // Climbing, a step at a time until the kernel stops it; else one step, held.
    for (std::uint64_t held = mebibytes; memory == nullptr || climb; held += mebibytes) {
        memory = takeFilled(bytes, incompressible);
        if (memory == nullptr) {
            return 1;
        }
        std::printf("holding %llu MiB\n", static_cast<unsigned long long>(held));
        std::fflush(stdout);
    }
    std::jthread toucher;
    if (touch) {
        toucher = std::jthread([memory, bytes](std::stop_token holding) {
            auto* pages = static_cast<volatile unsigned char*>(memory);
            while (!holding.stop_requested()) {
                for (std::uint64_t offset = 0; offset < bytes && !holding.stop_requested();
                     offset += 4096) {
                    pages[offset] = static_cast<unsigned char>(pages[offset] + 1);
                }
            }
        });
    }
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
