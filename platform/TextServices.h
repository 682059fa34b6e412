#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

/// Digits in groups of three from the right, joined by `separator`; a leading minus for a
/// negative value; the empty text for 0.
QString groupedNumberText(std::int64_t value, QStringView separator);

/// The same, with the group separator of the system locale.
QString groupedNumberText(std::int64_t value);

/// An optionally signed run of ASCII decimal digits, with optional spaces or tabs around it,
/// inside the 32-bit signed range. Anything else gives nothing.
std::optional<std::int32_t> textToInt32(QStringView text);
