// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "MemoryServices.h"
#include "createMemoryServices.h"

/// The real memory services, except that no memory is ever reported free, so that every
/// positive request goes ahead to the real reserve, commit and writes whatever this machine
/// has free.
class NothingFreeServices : public MemoryServices {
public:
    SystemInfo systemInfo() override { return real_->systemInfo(); }
    MemoryStatus memoryStatus() override {
        MemoryStatus status = real_->memoryStatus();
        status.dwAvailPhys = 0;
        return status;
    }
    MemoryRoom room() override { return real_->room(); }
    std::uintptr_t reserve(std::uint64_t bytes) override { return real_->reserve(bytes); }
    bool commit(std::uintptr_t base, std::uint64_t bytes) override {
        return real_->commit(base, bytes);
    }
    bool canStillBack(std::uint64_t bytes) override { return real_->canStillBack(bytes); }
    void write(std::uintptr_t to, const void* from, std::uint64_t bytes) override {
        real_->write(to, from, bytes);
    }
    void decommit(std::uintptr_t base, std::uint64_t bytes) override {
        real_->decommit(base, bytes);
    }
    void release(std::uintptr_t base, std::uint64_t bytes) override { real_->release(base, bytes); }

private:
    std::unique_ptr<MemoryServices> real_ = createMemoryServices();
};
