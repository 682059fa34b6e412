// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "MemoryServices.h"

/// The memory services of the operating system this program was built for.
std::unique_ptr<MemoryServices> createMemoryServices();
