// SPDX-License-Identifier: GPL-3.0-or-later
#include "BudgetBoundText.h"

namespace {

// Reads exactly `utf8.size()` bytes, so a view that has no terminating null (such as
// `BudgetBound::by`) converts correctly.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

}  // namespace

QString budgetBoundText(const MemoryRoom& room) {
    const BudgetBound& bound = room.bound;
    switch (bound.kind) {
        case BudgetBound::Kind::Memory:
            return QStringLiteral(
                "what memory and disk swap can give, less 2% kept for the "
                "system");
        case BudgetBound::Kind::ControlGroup:
            return QStringLiteral("the memory control group's %1").arg(text(bound.by));
        case BudgetBound::Kind::Guard:
            return QStringLiteral("%1's %2 line").arg(text(bound.by), text(bound.line));
        case BudgetBound::Kind::AssumedGuard:
            // Where `guardsOutOfSight` holds no reason, %3 is filled with empty text rather than
            // the call failing.
            return QStringLiteral("%1's %2 line, assumed where guards are out of sight (%3)")
                .arg(text(bound.by), text(bound.line), text(room.guardsOutOfSight.value_or("")));
        case BudgetBound::Kind::CommitLimit:
            // An empty `line` means the system keeps none of the commit limit apart for other
            // programs, so the shorter phrase stands alone.
            return bound.line.empty()
                       ? QStringLiteral("the commit limit")
                       : QStringLiteral("the commit limit, less %1 kept for other programs")
                             .arg(text(bound.line));
    }
    // Reached only for a `kind` outside the listed enumerators, which gives empty text.
    return {};
}
