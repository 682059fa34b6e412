#include "createMemoryServices.h"

#include "LinuxMemoryServices.h"

std::unique_ptr<MemoryServices> createMemoryServices() {
    return std::make_unique<LinuxMemoryServices>();
}
