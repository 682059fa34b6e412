// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "MemoryServices.h"

/// The captions of the eight statistics rows, as the window and the terminal show them.
const std::array<QString, 8>& statisticsCaptions();

/// The eight figures of one sample, in row order; row 7 is the allocation granularity.
std::array<std::uint64_t, 8> statisticsFigures(const MemoryStatus& status,
                                               std::int32_t granularity);

/// A row's unit as shown after its value: " %" or " Bytes".
const QString& statisticsUnit(int row);

/// A row's value as the window shows it: grouped digits (none for zero) and the row's unit.
QString statisticsValue(int row, std::uint64_t value, const QString& separator);
