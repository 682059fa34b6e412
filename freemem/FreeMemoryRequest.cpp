// SPDX-License-Identifier: GPL-3.0-or-later
#include "FreeMemoryRequest.h"

std::int64_t roundedBlockCount(std::int64_t bytes, std::int32_t granularity) {
    // In integers: a double would round wrongly once the quotient no longer fits 53 bits.
    std::int64_t quotient = bytes / granularity;
    // Compares twice the remainder with the divisor. Example: 98304 bytes at 65536 gives quotient
    // 1 and twiceRemainder 65536, an exact half; 1 is odd, so the result is 2. For 163840 bytes, 2
    // is even and stays. A negative `bytes` truncates toward zero, so the magnitude is compared
    // and the step goes down.
    const std::int64_t twiceRemainder = 2 * (bytes % granularity);
    const std::int64_t awayFromZero = bytes < 0 ? -1 : 1;
    const std::int64_t half = twiceRemainder < 0 ? -twiceRemainder : twiceRemainder;
    if (half > granularity || (half == granularity && quotient % 2 != 0)) {
        quotient += awayFromZero;
    }
    return quotient;
}

FreeMemoryRequest sizeFreeMemoryRequest(std::int32_t megabytes, std::int32_t granularity) {
    FreeMemoryRequest request;
    request.requestBytes = std::int64_t{megabytes} * 1024 * 1024;
    request.blockCount = roundedBlockCount(request.requestBytes, granularity);
    // Can be above or below requestBytes by up to half a block. Example: 1 MiB at 65536 is exactly
    // 16 blocks.
    request.allocBytes = request.blockCount * granularity;
    return request;
}
