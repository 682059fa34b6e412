// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonDocument>
#include <QJsonObject>

#include "BudgetBoundText.h"
#include "StatisticsRows.h"
#include "StatusReport.h"
#include "TerminalNumbers.h"

namespace {

// An empty text becomes JSON null rather than "", so scripts test one thing for "not there".
QJsonValue text(std::string_view utf8) {
    return utf8.empty() ? QJsonValue(QJsonValue::Null)
                        : QJsonValue(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

// PSI figures come with two decimals: in hundredths of a percent they are exact integers.
QJsonValue hundredths(std::optional<double> percent) {
    // Adding 0.5 before truncating rounds to the nearest hundredth: 12.345 gives 1234.5 plus 0.5,
    // that is 1235. A missing figure gives null.
    return jsonNumber(percent ? std::optional(static_cast<std::uint64_t>(*percent * 100 + 0.5))
                              : std::nullopt);
}

}  // namespace

QByteArray statusAsJson(const StatusReport& report) {
    // In the row order of statisticsFigures(), so rowKeys[7] names row 7, the allocation
    // granularity.
    static const char* const rowKeys[] = {
        "memoryLoad",    "totalPhys",    "availPhys",    "totalPageFile",
        "availPageFile", "totalVirtual", "availVirtual", "allocationGranularity"};
    const MemoryRoom& room = report.room;
    QJsonObject object;
    const auto figures = statisticsFigures(report.status, report.granularity);
    // The eight rows come first under fixed keys, with the same numbers the window shows but
    // unformatted.
    for (int row = 0; row < 8; ++row) {
        object.insert(QLatin1String(rowKeys[row]), jsonNumber(figures[row]));
    }
    object.insert(QLatin1String("memAvailable"), jsonNumber(room.available));
    object.insert(QLatin1String("goBudget"), jsonNumber(room.budget));
    // The bound is a nested object. Its "kind" is always one of budgetBoundKind()'s words; "by"
    // and "line" are null where empty.
    object.insert(
        QLatin1String("budgetBound"),
        QJsonObject{{QLatin1String("kind"), QLatin1String(budgetBoundKind(room.bound.kind))},
                    {QLatin1String("by"), text(room.bound.by)},
                    {QLatin1String("line"), text(room.bound.line)},
                    {QLatin1String("text"), budgetBoundText(room)}});
    object.insert(QLatin1String("groupLimit"), jsonNumber(room.groupLimit));
    object.insert(QLatin1String("groupRoom"), jsonNumber(room.groupRoom));
    // Swap by what backs it is Linux's; elsewhere there is no such figure.
    const auto linuxNumber = [&room](std::uint64_t value) {
        // Off Linux these four keys stay in the object as null rather than being left out, so the
        // key set does not change between systems.
        return room.linuxFigures ? jsonNumber(value) : QJsonValue(QJsonValue::Null);
    };
    object.insert(QLatin1String("diskSwapTotal"), linuxNumber(room.diskSwapTotal));
    object.insert(QLatin1String("diskSwapFree"), linuxNumber(room.diskSwapFree));
    object.insert(QLatin1String("memorySwapTotal"), linuxNumber(room.memorySwapTotal));
    object.insert(QLatin1String("memorySwapFree"), linuxNumber(room.memorySwapFree));
    object.insert(QLatin1String("zswapPool"), jsonNumber(room.zswapPool));
    object.insert(QLatin1String("pressureSomeAvg10Hundredths"), hundredths(room.pressureSomeAvg10));
    object.insert(QLatin1String("pressureFullAvg10Hundredths"), hundredths(room.pressureFullAvg10));
    object.insert(QLatin1String("commitLimit"), jsonNumber(room.commitLimit));
    object.insert(QLatin1String("commitHeadroom"), jsonNumber(room.commitHeadroom));
    object.insert(QLatin1String("commitCharge"), jsonNumber(room.commitCharge));
    object.insert(QLatin1String("systemCache"), jsonNumber(room.systemCache));
    // A missing reason becomes "" and then null through text().
    object.insert(QLatin1String("guardsOutOfSight"), text(room.guardsOutOfSight.value_or("")));
    // The report's time, taken in UTC, with milliseconds in ISO 8601.
    object.insert(QLatin1String("timestamp"), report.taken.toString(Qt::ISODateWithMs));
    // Compact output with a closing newline keeps one report per line, so a watch yields one JSON
    // object per line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
