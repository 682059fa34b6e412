// SPDX-License-Identifier: GPL-3.0-or-later
// How much a commit may take: what memory, swap, groups and the commit limit give, beside the
// guards.
#include <QTest>

#include "CommitBudget.h"
#include "LinuxFigureFixtures.h"

class tst_CommitBudget : public QObject {
    Q_OBJECT

private slots:
    void commitBudget_data();
    void commitBudget();
    void budgetStaysClearOfGuards_data();
    void budgetStaysClearOfGuards();
};

void tst_CommitBudget::commitBudget_data() {
    QTest::addColumn<BudgetFigures>("figures");
    QTest::addColumn<quint64>("budget");
    QTest::addColumn<QString>("bound");  // what holds it there: kind, setting or guard, line

    // 10,000 MiB of memory keeps 2%, 200 MiB, for the rest of the system; zswap's pool may
    // take 20% of it, 2,000 MiB.
    const quint64 reserve = 200 * MiB;
    const auto machine = [](quint64 available, quint64 diskSwapFree = 0) {
        BudgetFigures figures;
        figures.info = {.memTotal = 10000 * MiB, .memAvailable = available};
        figures.swaps.diskFree = diskSwapFree;
        return figures;
    };
    const auto zswap = [machine](quint64 available, quint64 diskSwapFree, quint64 pool) {
        BudgetFigures figures = machine(available, diskSwapFree);
        figures.info.zswap = pool;
        figures.zswapMaxPoolPercent = 20;
        return figures;
    };
    const auto grouped = [machine](quint64 available, quint64 limit, quint64 room) {
        BudgetFigures figures = machine(available);
        figures.group = GroupRoom{.limit = limit, .room = room, .setting = "memory.max"};
        return figures;
    };
    QTest::newRow("memory alone") << machine(4 * GiB) << 4 * GiB - reserve << QString("memory");
    // An offer leaves an eighth of the swap room to pages on their way out.
    QTest::newRow("free disk swap counts, less an eighth")
        << machine(4 * GiB, GiB) << 5 * GiB - GiB / 8 - reserve << QString("memory");
    BudgetFigures writingWithSwap = machine(4 * GiB, GiB);
    writingWithSwap.writing = true;
    QTest::newRow("while writing, all the swap room")
        << writingWithSwap << 5 * GiB - reserve / 2 << QString("memory");
    QTest::newRow("less than the reserve") << machine(100 * MiB) << 0ull << QString("memory");
    // Free pages on the per-CPU lists count while writing, where reclaim parks them; an offer
    // does without them.
    BudgetFigures perCpuLists = machine(4 * GiB);
    perCpuLists.perCpuListFree = 80 * MiB;
    QTest::newRow("an offer does without the per-CPU lists")
        << perCpuLists << 4 * GiB - reserve << QString("memory");
    perCpuLists.writing = true;
    QTest::newRow("while writing, the per-CPU lists count")
        << perCpuLists << 4 * GiB + 80 * MiB - reserve / 2 << QString("memory");
    // Kernels from 6.7 size the lists themselves, to GiBs on a machine of many CPUs.
    perCpuLists.perCpuListFree = 3 * GiB;
    QTest::newRow("while writing, the per-CPU lists count up to the reserve kept")
        << perCpuLists << 4 * GiB << QString("memory");
    // By default the kernel sizes the lists from the zones' low watermarks, which huge pages
    // raise: up to those where they are more than the reserve kept.
    perCpuLists.lowWatermarks = 300 * MiB;
    QTest::newRow("while writing, the per-CPU lists count up to the low watermarks")
        << perCpuLists << 4 * GiB + 200 * MiB << QString("memory");
    perCpuLists.perCpuListFree = 250 * MiB;
    QTest::newRow("while writing, no more than the lists hold")
        << perCpuLists << 4 * GiB + 150 * MiB << QString("memory");
    perCpuLists.writing = false;
    QTest::newRow("an offer does without the lists, whatever the watermarks")
        << perCpuLists << 4 * GiB - reserve << QString("memory");
    // A group's room already holds what its own pages sit on.
    BudgetFigures groupWithLists = grouped(4 * GiB, 2500 * MiB, 50 * MiB + 513 * MiB / 2);
    groupWithLists.writing = true;
    groupWithLists.perCpuListFree = 80 * MiB;
    QTest::newRow("while writing, the per-CPU lists leave a group's bound where it is")
        << groupWithLists << 256 * MiB << QString("controlGroup memory.max");
    // While the region is written, half the reserve: what was offered has 1% of memory to
    // spare for the figures' dips while the kernel reclaims.
    BudgetFigures writing = machine(4 * GiB);
    writing.writing = true;
    QTest::newRow("while writing, half the reserve")
        << writing << 4 * GiB - reserve / 2 << QString("memory");
    // A group keeps 2% of its limit, 32 MiB at least, and the region's page tables (1/512 of
    // it) are charged to it: 50 MiB of 2,500 MiB, then 513 parts of room for 512 of region.
    QTest::newRow("group tighter") << grouped(4 * GiB, 2500 * MiB, 50 * MiB + 513 * MiB / 2)
                                   << 256 * MiB << QString("controlGroup memory.max");
    QTest::newRow("a small group keeps 32 MiB")
        << grouped(4 * GiB, 500 * MiB, 32 * MiB + 513 * MiB / 2) << 256 * MiB
        << QString("controlGroup memory.max");
    QTest::newRow("group room within its reserve")
        << grouped(4 * GiB, 2500 * MiB, 50 * MiB) << 0ull << QString("controlGroup memory.max");
    QTest::newRow("machine tighter")
        << grouped(GiB, 8 * GiB, 8 * GiB) << GiB - reserve << QString("memory");
    QTest::newRow("group used up")
        << grouped(4 * GiB, 256 * MiB, 0) << 0ull << QString("controlGroup memory.max");

    BudgetFigures noSwapForTheGroup = machine(4 * GiB, GiB);
    noSwapForTheGroup.groupSwapRoom = 0;
    QTest::newRow("a group that may not swap has no swap room")
        << noSwapForTheGroup << 4 * GiB - reserve << QString("memory");
    BudgetFigures someSwapForTheGroup = machine(4 * GiB, GiB);
    someSwapForTheGroup.groupSwapRoom = 256 * MiB;
    QTest::newRow("a group's swap room bounds the swap")
        << someSwapForTheGroup << 4 * GiB + 224 * MiB - reserve << QString("memory");
    BudgetFigures zram = machine(4 * GiB);
    zram.swaps.memoryTotal = zram.swaps.memoryFree = 8 * GiB;
    zram.info.swapTotal = zram.info.swapFree = 8 * GiB;
    QTest::newRow("zram's free space is no room") << zram << 4 * GiB - reserve << QString("memory");
    BudgetFigures protectedElsewhere = machine(4 * GiB);
    protectedElsewhere.othersProtectedCache = GiB;
    QTest::newRow("cache another group protects is no room")
        << protectedElsewhere << 3 * GiB - reserve << QString("memory");

    // Strict overcommit: the headroom less 256 MiB (more than 2% of memory here).
    BudgetFigures strict = machine(8 * GiB);
    strict.info.commitLimit = 6000 * MiB;
    strict.info.committedAs = 1000 * MiB;
    strict.strictOvercommit = true;
    QTest::newRow("strict overcommit: the headroom less its reserve")
        << strict << 4744 * MiB << QString("commitLimit");
    strict.info.committedAs = 5900 * MiB;
    QTest::newRow("strict overcommit: headroom within the reserve")
        << strict << 0ull << QString("commitLimit");
    strict.info.committedAs = 7000 * MiB;
    QTest::newRow("strict overcommit: promised beyond the limit")
        << strict << 0ull << QString("commitLimit");
    strict.strictOvercommit = false;
    QTest::newRow("overcommitting: the commit figures do not count")
        << strict << 8 * GiB - reserve << QString("memory");

    QTest::newRow("zswap's empty pool takes its limit off the swap")
        << zswap(4000 * MiB, 3000 * MiB, 0) << (4000 + 875 - 200) * MiB << QString("memory");
    QTest::newRow("zswap's pool partly full")
        << zswap(4000 * MiB, 3000 * MiB, 1500 * MiB)
        << (4000 * MiB + 2500 * MiB * 7 / 8 - 200 * MiB) << QString("memory");
    QTest::newRow("zswap's pool could take all the swap")
        << zswap(4000 * MiB, 1000 * MiB, 0) << (4000 - 200) * MiB << QString("memory");
    QTest::newRow("zswap's pool beyond its limit")
        << zswap(4000 * MiB, 3000 * MiB, 2500 * MiB)
        << (4000 * MiB + 3000 * MiB * 7 / 8 - 200 * MiB) << QString("memory");
    QTest::newRow("zswap without disk swap")
        << zswap(4000 * MiB, 0, 0) << (4000 - 200) * MiB << QString("memory");
}

void tst_CommitBudget::commitBudget() {
    QFETCH(BudgetFigures, figures);
    QFETCH(quint64, budget);
    QFETCH(QString, bound);
    const CommitBudget found = ::commitBudget(figures, {});
    QCOMPARE(found.bytes, budget);
    QCOMPARE(boundText(found.bound), bound);
}

void tst_CommitBudget::budgetStaysClearOfGuards_data() {
    // earlyoom command lines or "oomd", split by '|'; or "nohang|" and its configuration
    QTest::addColumn<QString>("guards");
    QTest::addColumn<quint64>("available");
    QTest::addColumn<quint64>("swapTotal");
    QTest::addColumn<quint64>("diskSwapFree");
    QTest::addColumn<quint64>("budget");
    QTest::addColumn<QString>("bound");

    // 10,000 MiB of memory; 2% of it, 200 MiB, is kept for the rest of the system, also beyond
    // each guard's line.
    QTest::newRow("no guard: as before")
        << "" << 8000 * MiB << 0ull << 0ull << 7800 * MiB << QString("memory");
    QTest::newRow("earlyoom, no swap: its memory line")
        << "earlyoom" << 8000 * MiB << 0ull << 0ull << (8000 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    QTest::newRow("earlyoom -m 20") << "earlyoom -m 20" << 8000 * MiB << 0ull << 0ull
                                    << (8000 - 2000 - 200) * MiB << QString("guard earlyoom 20%");
    QTest::newRow("earlyoom, swap beyond its swap line adds")
        << "earlyoom" << 8000 * MiB << 4000 * MiB << 4000 * MiB << (8000 + 3600 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    QTest::newRow("earlyoom, swap below its swap line adds nothing")
        << "earlyoom" << 8000 * MiB << 4000 * MiB << 300 * MiB << (8000 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    QTest::newRow("earlyoom, already at its line")
        << "earlyoom" << 1000 * MiB << 0ull << 0ull << 0ull << QString("guard earlyoom 10%");
    QTest::newRow("oomd, no swap: never acts")
        << "oomd" << 8000 * MiB << 0ull << 0ull << 7800 * MiB << QString("memory");
    QTest::newRow("oomd, more swap than memory: swap stays under 90% used")
        << "oomd" << 8000 * MiB << 16000 * MiB << 16000 * MiB
        << (8000 + 16000 - 1600 - 1000 - 200) * MiB << QString("guard systemd-oomd 90% used");
    QTest::newRow("earlyoom -M: a line in KiB")
        << "earlyoom -M 1048576" << 8000 * MiB << 0ull << 0ull << (8000 - 1024 - 200) * MiB
        << QString("guard earlyoom 1024 MiB");
    QTest::newRow("earlyoom -m 20 -M: the lower line")
        << "earlyoom -m 20 -M 1048576" << 8000 * MiB << 0ull << 0ull << (8000 - 1024 - 200) * MiB
        << QString("guard earlyoom 20% or 1024 MiB");
    QTest::newRow("earlyoom's defaults assumed, out of sight")
        << "assumed" << 8000 * MiB << 0ull << 0ull << (8000 - 1000 - 200) * MiB
        << QString("assumedGuard earlyoom 10%");
    QTest::newRow("earlyoom, a group that may not swap: disk swap adds nothing")
        << "earlyoom|no group swap" << 8000 * MiB << 4000 * MiB << 4000 * MiB
        << (8000 - 1000 - 200) * MiB << QString("guard earlyoom 10%");
    // earlyoom reads MemAvailable: the free pages on the per-CPU lists are beyond its sight.
    QTest::newRow("earlyoom, writing: the per-CPU lists add nothing to its room")
        << "earlyoom|writing beside 500 MiB on the per-CPU lists" << 8000 * MiB << 0ull << 0ull
        << (8000 - 1000 - 100) * MiB << QString("guard earlyoom 10%");
    QTest::newRow("the tightest of two guards")
        << "earlyoom|earlyoom -m 30" << 8000 * MiB << 0ull << 0ull << (8000 - 3000 - 200) * MiB
        << QString("guard earlyoom 30%");
    // nohang acts at its memory line alone once its pressure rule is on and any swap exists.
    QTest::newRow("nohang without its pressure rule: swap beyond its line adds")
        << "nohang|psi_checking_enabled = False" << 8000 * MiB << 4000 * MiB << 4000 * MiB
        << (8000 + 3600 - 500 - 200) * MiB << QString("guard nohang 5%");
    QTest::newRow("nohang's pressure rule: swap adds nothing")
        << "nohang|psi_checking_enabled = True\npsi_metrics = some_avg10\n"
           "psi_path = /sys/fs/cgroup/user.slice/memory.pressure\n"
           "soft_threshold_max_psi = 60\npsi_excess_duration = 120"
        << 8000 * MiB << 4000 * MiB << 4000 * MiB << (8000 - 500 - 200) * MiB
        << QString("guard nohang 5%");
    QTest::newRow("nohang's pressure rule, no swap: its memory line as before")
        << "nohang|psi_checking_enabled = True" << 8000 * MiB << 0ull << 0ull
        << (8000 - 500 - 200) * MiB << QString("guard nohang 5%");
}

void tst_CommitBudget::budgetStaysClearOfGuards() {
    QFETCH(QString, guards);
    QFETCH(quint64, available);
    QFETCH(quint64, swapTotal);
    QFETCH(quint64, diskSwapFree);
    QFETCH(quint64, budget);
    std::vector<MemoryGuard> running;
    if (guards.startsWith("nohang|")) {
        running.push_back(nohangGuard(guards.mid(7).toStdString()));
    }
    for (const QString& guard : guards.split('|', Qt::SkipEmptyParts)) {
        std::vector<std::string> store;
        if (guard == "oomd") {
            running.push_back(oomdGuard(""));
        } else if (guard == "assumed") {
            running.push_back(earlyoomGuard({}));
            running.back().assumed = true;
        } else if (guard.startsWith("earlyoom")) {
            running.push_back(earlyoomGuard(arguments(guard.mid(8), store)));
        }
    }
    BudgetFigures figures;
    figures.info = {.memTotal = 10000 * MiB,
                    .memAvailable = available,
                    .swapTotal = swapTotal,
                    .swapFree = diskSwapFree};
    figures.swaps.diskFree = diskSwapFree;
    if (guards.endsWith("|no group swap")) {
        figures.groupSwapRoom = 0;
    }
    if (guards.endsWith("|writing beside 500 MiB on the per-CPU lists")) {
        figures.writing = true;
        figures.perCpuListFree = 500 * MiB;
    }
    QFETCH(QString, bound);
    const CommitBudget found = ::commitBudget(figures, running);
    QCOMPARE(found.bytes, budget);
    QCOMPARE(boundText(found.bound), bound);
}

QTEST_APPLESS_MAIN(tst_CommitBudget)
#include "tst_commitbudget.moc"
