// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeMemoryServices.h"

#include <algorithm>

// Stands in for the memory services, recording each sample, reservation, commit, write, decommit
// and release into `calls` in order, so a test can check what reached the system and in what
// sequence. reserve resets the private write counter, so canStillBack and the duringWrite hook see
// block numbers counted from the latest reservation. booksBalance checks the recorded releases
// against the recorded reservations.
std::vector<FakeMemoryServices::Call> FakeMemoryServices::callsOf(Kind kind) const {
    std::vector<Call> selected;
    std::ranges::copy_if(calls, std::back_inserter(selected),
                         [kind](const Call& call) { return call.kind == kind; });
    return selected;
}

bool FakeMemoryServices::booksBalance() const {
    std::vector<Call> reserved;
    for (const Call& call : calls) {
        // A release is expected only while reserveBase is nonzero, since 0 makes each reservation
        // fail. The current reserveBase is used as the expected address.
        if (call.kind == Kind::Reserve && reserveBase != 0) {
            reserved.push_back({Kind::Release, reserveBase, call.bytes});
        }
    }
    // The releases must match in count, order, address and size. For example, two reservations of
    // 64 MiB need exactly two releases of 64 MiB at 0x520000.
    return callsOf(Kind::Release) == reserved;
}

SystemInfo FakeMemoryServices::systemInfo() {
    ++systemInfoCalls;
    return info;
}

MemoryStatus FakeMemoryServices::memoryStatus() {
    calls.push_back({Kind::Sample});
    return status;
}

std::uintptr_t FakeMemoryServices::reserve(std::uint64_t bytes) {
    calls.push_back({Kind::Reserve, 0, bytes});
    writes_ = 0;
    return reserveBase;
}

bool FakeMemoryServices::commit(std::uintptr_t base, std::uint64_t bytes) {
    calls.push_back({Kind::Commit, base, bytes});
    return commitSucceeds;
}

bool FakeMemoryServices::canStillBack(std::uint64_t bytes) {
    roomChecks.push_back({writes_, bytes});
    // With roomGoneAtBlock 3, the answer is yes after 0, 1 or 2 blocks are written and no once 3
    // are.
    return roomGoneAtBlock < 0 || writes_ < roomGoneAtBlock;
}

void FakeMemoryServices::write(std::uintptr_t destination, const void* source,
                               std::uint64_t bytes) {
    calls.push_back({Kind::Write, destination, bytes, source});
    const auto* data = static_cast<const unsigned char*>(source);
    for (std::uint64_t i = 0; i < bytes; ++i) {
        // The expected bytes alternate: 0x61 at even offsets and 0x00 at odd ones. A single
        // mismatch anywhere clears the flag for the rest of the test.
        if (data[i] != (i % 2 == 0 ? 0x61 : 0x00)) {
            everySourceHeldFill = false;
            break;
        }
    }
    // The hook gets the 0-based index of this block, because the counter is only advanced
    // afterwards.
    if (duringWrite) {
        duringWrite(writes_);
    }
    ++writes_;
}

void FakeMemoryServices::decommit(std::uintptr_t base, std::uint64_t bytes) {
    calls.push_back({Kind::Decommit, base, bytes});
}

void FakeMemoryServices::release(std::uintptr_t base, std::uint64_t bytes) {
    calls.push_back({Kind::Release, base, bytes});
}
