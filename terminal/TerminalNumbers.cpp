// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalNumbers.h"

#include "TextServices.h"

// Turns figures into terminal text and JSON values; zero is written as "0" because
// groupedNumberText yields empty text for it.
QString terminalNumber(std::uint64_t value) {
    return value == 0 ? QStringLiteral("0") : groupedNumberText(value);
}

QString terminalBytes(std::uint64_t value) {
    return terminalNumber(value) + QStringLiteral(" Bytes");
}

// An absent figure becomes JSON null.
QJsonValue jsonNumber(std::optional<std::uint64_t> value) {
    return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
}
