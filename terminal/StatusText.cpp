// SPDX-License-Identifier: GPL-3.0-or-later
#include "BudgetBoundText.h"
#include "StatisticsRows.h"
#include "StatusReport.h"
#include "TerminalNumbers.h"

namespace {

// Used for the whole-megabyte figure beside "\"Go!\" would accept", in the same units --go takes.
constexpr std::uint64_t MiB = 1024 * 1024;

QString pressureText(std::optional<double> percent) {
    // Two decimals and a percent sign, or "?" where the system gave no figure.
    return percent ? QString::number(*percent, 'f', 2) + QStringLiteral(" %") : QStringLiteral("?");
}

}  // namespace

QByteArray statusAsText(const StatusReport& report) {
    const MemoryRoom& room = report.room;
    const auto bytes = terminalBytes;
    QString text;
    const auto line = [&text](const QString& caption, const QString& value) {
        // The caption is padded to 30 characters so the values line up. A longer caption is not
        // cut, it only pushes its value right.
        text += caption.leftJustified(30) + value + QLatin1Char('\n');
    };
    const auto figures = statisticsFigures(report.status, report.granularity);
    for (int row = 0; row < 8; ++row) {
        // Numbers pass through terminalNumber() and are followed by the row's unit. The header
        // says a zero shows as "0" here, unlike the window's empty value.
        line(statisticsCaptions()[row], terminalNumber(figures[row]) + statisticsUnit(row));
    }
    // A blank line separates the window's rows from the figures it has no row for.
    text += QLatin1Char('\n');
    line(QStringLiteral("Available memory"), bytes(room.available));
    line(QStringLiteral("\"Go!\" would accept"),
         terminalNumber(room.budget / MiB) + QStringLiteral(" MB (") + bytes(room.budget) + ')');
    line(QStringLiteral("Bounded by"), budgetBoundText(room));
    // The control group, swap, zswap and pressure lines appear only where the Linux figures were
    // gathered.
    if (room.linuxFigures) {
        line(QStringLiteral("Memory control group"),
             room.groupLimit ? QStringLiteral("limit ") + bytes(*room.groupLimit) +
                                   QStringLiteral(", room ") + bytes(room.groupRoom.value_or(0))
                             : QStringLiteral("none limits this program"));
        line(QStringLiteral("Swap on disk"),
             bytes(room.diskSwapTotal) + QStringLiteral(", free ") + bytes(room.diskSwapFree));
        line(QStringLiteral("Swap in memory (zram)"),
             bytes(room.memorySwapTotal) + QStringLiteral(", free ") + bytes(room.memorySwapFree));
        line(QStringLiteral("zswap pool"),
             room.zswapPool ? bytes(*room.zswapPool) : QStringLiteral("off"));
        line(QStringLiteral("Memory pressure (avg10)"),
             QStringLiteral("some ") + pressureText(room.pressureSomeAvg10) +
                 QStringLiteral(", full ") + pressureText(room.pressureFullAvg10));
    }
    // Each of the lines below appears only where the system has that figure.
    if (room.commitCharge) {
        line(QStringLiteral("Commit charge"), bytes(*room.commitCharge));
    }
    if (room.commitLimit) {
        // On Linux a commit limit is present only under strict overcommit, as the caption says.
        line(room.linuxFigures ? QStringLiteral("Commit limit (strict)")
                               : QStringLiteral("Commit limit"),
             bytes(*room.commitLimit) + QStringLiteral(", headroom ") +
                 bytes(room.commitHeadroom.value_or(0)));
    }
    if (room.systemCache) {
        line(QStringLiteral("System cache"), bytes(*room.systemCache));
    }
    if (room.guardsOutOfSight) {
        line(QStringLiteral("Memory guards"),
             QStringLiteral("out of sight (%1): earlyoom's default lines assumed")
                 .arg(QString::fromUtf8(room.guardsOutOfSight->data(),
                                        qsizetype(room.guardsOutOfSight->size()))));
    }
    return text.toUtf8();
}
