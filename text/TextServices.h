// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <concepts>
#include <cstdint>
#include <optional>

/// The digits of `magnitude` in groups of three from the right, joined by `separator`, behind
/// a minus when `negative`; the empty text for 0.
QString groupedDigits(std::uint64_t magnitude, bool negative, QStringView separator);

/// The group separator of the system locale.
QString systemGroupSeparator();

/// Any 64-bit value, signed or not, as grouped number text: 65536 gives 65,536 where the
/// separator is a comma, -4096 gives -4,096, and 0 the empty text.
template <std::integral T>
QString groupedNumberText(T value, QStringView separator) {
    if constexpr (std::is_signed_v<T>) {
        // Through the unsigned magnitude, so that the most negative value has one too.
        const auto magnitude = static_cast<std::uint64_t>(value);
        return groupedDigits(value < 0 ? 0 - magnitude : magnitude, value < 0, separator);
    } else {
        return groupedDigits(value, false, separator);
    }
}

template <std::integral T>
QString groupedNumberText(T value) {
    return groupedNumberText(value, systemGroupSeparator());
}

/// An optionally signed run of ASCII decimal digits, with optional spaces or tabs around it,
/// inside the 32-bit signed range. Anything else gives nothing.
std::optional<std::int32_t> textToInt32(QStringView text);
