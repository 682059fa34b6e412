// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>

/// A figure as the terminal writes it: grouped digits, and "0" for zero, which the window
/// leaves blank but a reader or a script would take for a missing figure.
QString terminalNumber(std::uint64_t value);

/// The same with " Bytes" after it.
QString terminalBytes(std::uint64_t value);
