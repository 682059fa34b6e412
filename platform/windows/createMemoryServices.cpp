// SPDX-License-Identifier: GPL-3.0-or-later
#include "createMemoryServices.h"

#include "WindowsMemoryServices.h"

// The empty default function makes these services read the system's own commit figures.
std::unique_ptr<MemoryServices> createMemoryServices() {
    return std::make_unique<WindowsMemoryServices>();
}
