// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/// The sizes of one "Go!" request. Bytes and blocks are 64-bit: a 32-bit size would cap every
/// request at 2 GiB, which most machines have free.
struct FreeMemoryRequest {
    std::int64_t requestBytes = 0;  ///< the megabytes asked for, in bytes
    std::int64_t blockCount = 0;    ///< whole blocks of the granularity nearest the request
    std::int64_t allocBytes = 0;    ///< the region: blockCount × granularity
};

/// Sizes a request of `megabytes` in blocks of `granularity` (positive) bytes. The inputs'
/// 32-bit ranges keep every figure far inside 64 bits, so nothing here can overflow.
FreeMemoryRequest sizeFreeMemoryRequest(std::int32_t megabytes, std::int32_t granularity);

/// `bytes` ÷ `granularity`, rounded to the nearest whole number, a half to the even one.
std::int64_t roundedBlockCount(std::int64_t bytes, std::int32_t granularity);
