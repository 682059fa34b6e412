// SPDX-License-Identifier: GPL-3.0-or-later
// Any UTF-16 text: it converts exactly when it is an optionally signed run of ASCII digits,
// with spaces or tabs around it, inside the 32-bit range; and then to the value it spells.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextServices.h"

namespace {

struct Spelled {
    bool wellFormed = false;
    bool negative = false;
    std::string digits;  // without leading zeros; "0" for zero
};

// The grammar, read independently of the converter.
Spelled spell(const QString& text) {
    Spelled spelled;
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    while (end > i && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        spelled.negative = text[i] == u'-';
        ++i;
    }
    if (i == end) {
        return spelled;
    }
    for (; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return spelled;
        }
        if (!(spelled.digits.empty() && c == u'0')) {
            spelled.digits += char(c);
        }
    }
    if (spelled.digits.empty()) {
        spelled.digits = "0";
        spelled.negative = false;
    }
    spelled.wellFormed = true;
    return spelled;
}

bool inRange(const Spelled& spelled) {
    const std::string limit = spelled.negative ? "2147483648" : "2147483647";
    return spelled.digits.size() < limit.size() ||
           (spelled.digits.size() == limit.size() && spelled.digits <= limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string units(size / 2, u'\0');  // copied: the input need not be aligned
    std::memcpy(units.data(), data, units.size() * 2);
    const QString text = QString::fromStdU16String(units);
    const std::optional<std::int32_t> value = textToInt32(text);
    const Spelled spelled = spell(text);
    const bool shouldConvert = spelled.wellFormed && inRange(spelled);
    if (value.has_value() != shouldConvert) {
        std::abort();
    }
    if (value) {
        const std::string expected = (spelled.negative ? "-" : "") + spelled.digits;
        if (QString::number(*value).toStdString() != expected) {
            std::abort();
        }
    }
    return 0;
}
