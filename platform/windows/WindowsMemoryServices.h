// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MemoryServices.h"

/// Memory services over kernel32: the figures of GlobalMemoryStatusEx, and a region reserved,
/// committed, decommitted and released with VirtualAlloc and VirtualFree.
class WindowsMemoryServices final : public MemoryServices {
public:
    SystemInfo systemInfo() override;
    MemoryStatus memoryStatus() override;
    MemoryRoom room() override;
    std::uintptr_t reserve(std::uint64_t bytes) override;
    bool commit(std::uintptr_t base, std::uint64_t bytes) override;
    bool canStillBack(std::uint64_t bytes) override;
    void write(std::uintptr_t destination, const void* source, std::uint64_t bytes) override;
    void decommit(std::uintptr_t base, std::uint64_t bytes) override;
    void release(std::uintptr_t base, std::uint64_t bytes) override;
};
