// SPDX-License-Identifier: GPL-3.0-or-later
#include "createMemoryServices.h"

#include "LinuxMemoryServices.h"

// Hands the caller sole ownership of new Linux memory services.
std::unique_ptr<MemoryServices> createMemoryServices() {
    return std::make_unique<LinuxMemoryServices>();
}
