// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of the Linux figures share: units, planted files, and the words a budget's
// bound is compared in.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommitBudget.h"

using Room = std::optional<std::uint64_t>;
Q_DECLARE_METATYPE(Room)
using Pressure = std::optional<double>;
Q_DECLARE_METATYPE(Pressure)
Q_DECLARE_METATYPE(BudgetFigures)

inline constexpr quint64 MiB = 1024 * 1024;
inline constexpr quint64 GiB = 1024 * MiB;

inline void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Writes "path=content" files below `mount`, '|' standing for a line end.
inline void writeFiles(const QTemporaryDir& mount, const QStringList& files) {
    for (const QString& file : files) {
        const qsizetype equals = file.indexOf('=');
        writeFile(mount.filePath(file.left(equals)),
                  file.mid(equals + 1).replace('|', '\n').toLatin1() + "\n");
    }
}

inline QString boundText(const BudgetBound& bound) {
    static const char* const kinds[] = {"memory", "controlGroup", "guard", "assumedGuard",
                                        "commitLimit"};
    QStringList words{kinds[static_cast<int>(bound.kind)]};
    for (const std::string_view part : {bound.by, std::string_view(bound.line)}) {
        if (!part.empty()) {
            words << QString::fromUtf8(part.data(), qsizetype(part.size()));
        }
    }
    return words.join(' ');
}

// A command line's words, kept in `store`, as views.
inline std::vector<std::string_view> arguments(const QString& commandLine,
                                               std::vector<std::string>& store) {
    store.clear();
    for (const QString& word : commandLine.split(' ', Qt::SkipEmptyParts)) {
        store.push_back(word.toStdString());
    }
    return {store.begin(), store.end()};
}
