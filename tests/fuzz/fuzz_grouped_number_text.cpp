// SPDX-License-Identifier: GPL-3.0-or-later
// Any 64-bit value and separator: the text is the value's digits in groups of three from the
// right, so that it reads back as the value once the separators are taken out.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TextServices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::int64_t) + 1) {
        return 0;
    }
    std::int64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    static const char16_t* const separators[] = {u",", u".", u"\u00A0", u"\u202F", u"'"};
    const QString separator = QString::fromUtf16(separators[data[8] % 5]);

    const QString text = groupedNumberText(value, separator);
    if (value == 0) {
        if (!text.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    bool parsed = false;
    if (QString(text).remove(separator).toLongLong(&parsed) != value || !parsed) {
        std::abort();
    }
    const QStringList groups = QString(text).remove(u'-').split(separator);
    if (groups.first().isEmpty() || groups.first().size() > 3 || groups.first().startsWith(u'0')) {
        std::abort();
    }
    for (qsizetype i = 1; i < groups.size(); ++i) {
        if (groups[i].size() != 3) {
            std::abort();
        }
    }
    return 0;
}
