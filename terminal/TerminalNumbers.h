// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

/// A figure as the terminal writes it: grouped digits, and "0" for zero, which the window
/// leaves blank but a reader or a script would take for a missing figure.
QString terminalNumber(std::uint64_t value);

/// The same with " Bytes" after it.
QString terminalBytes(std::uint64_t value);

/// A figure as JSON writes it: exact (Qt keeps a qint64 whole, and no byte count of a machine
/// comes near its end), null where the system has no such figure.
QJsonValue jsonNumber(std::optional<std::uint64_t> value);
