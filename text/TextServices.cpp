// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextServices.h"

#include <QLocale>
#include <limits>

QString groupedDigits(std::uint64_t magnitude, bool negative, QStringView separator) {
    // Zero gives the empty text, with no digit and no sign.
    if (magnitude == 0) {
        return {};
    }
    const QString digits = QString::number(magnitude);
    QString text;
    // The capacity is one separator per three digits, plus one for a minus. For 7 digits that is 7
    // + 2 × separator length + 1.
    text.reserve(digits.size() + digits.size() / 3 * separator.size() + 1);
    if (negative) {
        text += u'-';
    }
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // For "1234567" (size 7), separators go before i = 1 (6 digits left) and i = 4 (3 digits
        // left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += separator;
        }
        text += digits[i];
    }
    return text;
}

QString systemGroupSeparator() {
    return QLocale::system().groupSeparator();
}

std::optional<std::int32_t> textToInt32(QStringView text) {
    // Only spaces and tabs count as blank. A no-break space is kept and then fails the digit test.
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    // The sign is read before it is stripped, and only one sign is allowed.
    const bool negative = begin < end && text[begin] == u'-';
    if (begin < end && (text[begin] == u'-' || text[begin] == u'+')) {
        ++begin;
    }
    if (begin == end) {
        return std::nullopt;
    }
    // One more than the largest magnitude, so that the bound check below cannot overflow.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - u'0');
        // Checking after every digit keeps the magnitude at most 10 × 2^31 + 9, well within int64.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // A magnitude of 2^31 is valid only as -2147483648.
    if (!negative && magnitude == limit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
