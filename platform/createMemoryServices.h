#pragma once

#include <memory>

#include "MemoryServices.h"

/// The memory services of the operating system this program was built for.
std::unique_ptr<MemoryServices> createMemoryServices();
