// SPDX-License-Identifier: GPL-3.0-or-later
// "Go!" on Windows leaves part of the commit limit to every other program: the real services
// over planted commit figures, with the real reservation and its release.
#include <windows.h>

#include <QTest>

#include "BudgetBoundText.h"
#include "FreeMemoryAttempt.h"
#include "WindowsMemoryServices.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// Ignores every callback and never asks to stop, so a run goes to its end unattended.
class QuietObserver final : public AttemptObserver {
public:
    void reserved(std::uintptr_t) override {}
    void progressed(std::int64_t) override {}
    void lookAround() override {}
    bool stopRequested() override { return false; }
};

DWORD stateAt(std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
    return info.State;
}

}  // namespace

// Needed so that AttemptOutcome can be a QTest data column.
Q_DECLARE_METATYPE(AttemptOutcome)

class tst_WindowsCommitReserve : public QObject {
    Q_OBJECT

private slots:
    void requestAgainstTheHeadroomLessTheReserve_data();
    void requestAgainstTheHeadroomLessTheReserve();
};

void tst_WindowsCommitReserve::requestAgainstTheHeadroomLessTheReserve_data() {
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<quint64>("headroom");
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<QString>("boundedBy");
    QTest::addColumn<AttemptOutcome>("outcome");
    // 16 GiB / 50 is about 327.7 MiB, which is above the 256 MiB floor; the text rounds it to 328.
    const QString large("the commit limit, less 328 MiB kept for other programs");  // 2% of 16 GiB
    // 4 GiB / 50 is about 81.9 MiB, below the floor, so the reserve is 256 MiB.
    const QString small("the commit limit, less 256 MiB kept for other programs");
    // The budget is 1 GiB less about 327.7 MiB, roughly 696 MiB. 800 MB fits the headroom but not
    // the budget.
    QTest::newRow("within the headroom, not its 2% reserve")
        << 16 * GiB << GiB << 800 << large << AttemptOutcome::CommitFailed;
    QTest::newRow("within the headroom less its 2% reserve")
        << 16 * GiB << GiB << 64 << large << AttemptOutcome::Done;
    // The budget is 512 - 256 = 256 MiB, so 300 MB is refused.
    QTest::newRow("within the headroom, not its 256 MiB reserve")
        << 4 * GiB << 512 * MiB << 300 << small << AttemptOutcome::CommitFailed;
    // A headroom of 200 MiB is less than the 256 MiB reserve, so the budget clamps to 0 and even 1
    // MB fails.
    QTest::newRow("headroom smaller than the reserve")
        << 4 * GiB << 200 * MiB << 1 << small << AttemptOutcome::CommitFailed;
}

void tst_WindowsCommitReserve::requestAgainstTheHeadroomLessTheReserve() {
    QFETCH(quint64, limit);
    QFETCH(quint64, headroom);
    QFETCH(int, megabytes);
    QFETCH(QString, boundedBy);
    QFETCH(AttemptOutcome, outcome);
    // The lambda plants the commit figures, captured by value, in place of the system's own.
    WindowsMemoryServices services([=] { return CommitFigures{limit, headroom}; });
    const MemoryRoom room = services.room();
    // Mirrors the reserve rule: the larger of 2% of the commit limit and 256 MiB.
    const std::uint64_t reserve = std::max(limit / 50, 256 * MiB);
    // The budget clamps at 0 instead of wrapping when the headroom is below the reserve.
    QCOMPARE(room.budget, headroom > reserve ? headroom - reserve : 0);
    QCOMPARE(room.commitHeadroom, std::optional<std::uint64_t>(headroom));
    QCOMPARE(budgetBoundText(room), boundedBy);

    const std::int32_t granularity = services.systemInfo().dwAllocationGranularity;
    FreeMemoryAttempt attempt(services, granularity, std::chrono::milliseconds(16));
    QuietObserver observer;
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(megabytes, granularity), observer), outcome);
    if (outcome == AttemptOutcome::CommitFailed) {
        QCOMPARE(attemptMessage(outcome), "MEM_COMMIT failed");
    }
    // Reserved, and given back whatever came of it.
    QVERIFY(attempt.baseAddress() != 0);
    QCOMPARE(stateAt(attempt.baseAddress()), DWORD(MEM_FREE));
}

QTEST_GUILESS_MAIN(tst_WindowsCommitReserve)
#include "tst_windowscommitreserve.moc"
