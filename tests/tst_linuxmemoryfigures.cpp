// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "CommitBudget.h"
#include "MemInfo.h"
#include "MemoryControlGroup.h"
#include "MemoryGuard.h"
#include "MemoryPressure.h"
#include "ProcessesOutOfSight.h"
#include "SwapRoom.h"
#include "ZoneInfo.h"

using Room = std::optional<std::uint64_t>;
// These registrations let optional room and pressure figures, and whole BudgetFigures, serve as
// data columns. An empty optional stands for no limit or no reading.
Q_DECLARE_METATYPE(Room)
using Pressure = std::optional<double>;
Q_DECLARE_METATYPE(Pressure)
Q_DECLARE_METATYPE(BudgetFigures)

namespace {

constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 GiB = 1024 * MiB;

// The parent folders are made first, since the group files sit several levels below the mount. A
// QVERIFY failure returns only from writeFile.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Writes "path=content" files below `mount`, '|' standing for a line end.
void writeFiles(const QTemporaryDir& mount, const QStringList& files) {
    for (const QString& file : files) {
        // Only the first '=' splits, so the path holds none but the content may. Each file gets a
        // final newline: "a/b/memory.max=max" writes "max\n" to a/b/memory.max.
        const qsizetype equals = file.indexOf('=');
        writeFile(mount.filePath(file.left(equals)),
                  file.mid(equals + 1).replace('|', '\n').toLatin1() + "\n");
    }
}

// Flattens a bound into the words the data rows compare. A Guard by "earlyoom" at "10%" gives
// "guard earlyoom 10%", and a memory bound with neither part gives "memory". kinds is indexed by
// the enum's numeric value, so its order must follow BudgetBound::Kind.
QString boundText(const BudgetBound& bound) {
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

}  // namespace

class tst_LinuxMemoryFigures : public QObject {
    Q_OBJECT

private slots:
    void parsesMeminfo();
    void meminfoWithMissingAndMalformedFields();
    void memoryLoadRoundsToNearest_data();
    void memoryLoadRoundsToNearest();
    void perCpuListPages_data();
    void perCpuListPages();
    void commitBudget_data();
    void commitBudget();
    void earlyoomLines_data();
    void earlyoomLines();
    void nohangAndOomdLines_data();
    void nohangAndOomdLines();
    void oomdAsItsDumpSays_data();
    void oomdAsItsDumpSays();
    void budgetStaysClearOfGuards_data();
    void budgetStaysClearOfGuards();
    void fullPressure_data();
    void fullPressure();
    void pressureWatch();
    void pressureFromBeforeTheWatch_data();
    void pressureFromBeforeTheWatch();
    void guardsOutOfSightWatchPressureToo();
    void diskSwapFree_data();
    void diskSwapFree();
    void zswapPoolLimit_data();
    void zswapPoolLimit();
    void findsMemoryControlGroups_data();
    void findsMemoryControlGroups();
    void groupRoomIsTightestOfGroupAndAncestors_data();
    void groupRoomIsTightestOfGroupAndAncestors();
    void groupSwapRoom_data();
    void groupSwapRoom();
    void protectedCacheOfGroupsBeside_data();
    void protectedCacheOfGroupsBeside();
    void processesOutOfSight_data();
    void processesOutOfSight();
};

// Each kB figure of the fixture becomes bytes by multiplying by 1024, the zswap line included.
void tst_LinuxMemoryFigures::parsesMeminfo() {
    QFile file(QFINDTESTDATA("fixtures/meminfo.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const MemInfo info = parseMemInfo({text.constData(), std::size_t(text.size())});
    QCOMPARE(info.memTotal, 24683612ull * 1024);
    QCOMPARE(info.memFree, 23992032ull * 1024);
    QCOMPARE(info.memAvailable, 24386420ull * 1024);
    QCOMPARE(info.swapTotal, 2097148ull * 1024);
    QCOMPARE(info.swapFree, 1048572ull * 1024);
    QCOMPARE(info.zswap, 65536ull * 1024);
}

// Trace: "x" leaves MemTotal at 0, the line without a colon is skipped, and MemFree gives 3 ×
// 1024. 18014398509481985 kB is 2^54 + 1, which times 1024 passes 2^64, so SwapTotal stays 0.
// memAvailable and swapFree never appear and stay 0.
void tst_LinuxMemoryFigures::meminfoWithMissingAndMalformedFields() {
    // "MemFreeze" must not be read as MemFree, nor "SwapCached" as anything.
    // More kB than 64 bits hold in bytes is malformed, not wrapped to a little.
    const MemInfo info = parseMemInfo(
        "MemFreeze:  5 kB\nMemTotal: x kB\nSwapCached: 9 kB\nno colon here\nMemFree: 3 kB\n"
        "SwapTotal: 18014398509481985 kB");
    QCOMPARE(info.memTotal, 0ull);
    QCOMPARE(info.memFree, 3ull * 1024);
    QCOMPARE(info.memAvailable, 0ull);
    QCOMPARE(info.swapFree, 0ull);
    QCOMPARE(info.swapTotal, 0ull);
}

// The load is total less available, over total, rounded to nearest. 665 used of 1000 is 66.5 and
// gives 67; 664 is 66.4 and gives 66. Available above the total gives 0 rather than wrapping, and
// a zero total gives 0. 2^53 kB is 2^63 bytes, so a hundred times it would pass 64 bits, yet the
// row must still give 100.
void tst_LinuxMemoryFigures::memoryLoadRoundsToNearest_data() {
    QTest::addColumn<quint64>("totalKiB");
    QTest::addColumn<quint64>("availableKiB");
    QTest::addColumn<uint>("load");

    QTest::newRow("a fraction of .5 rounds up") << 1000ull << 335ull << 67u;
    QTest::newRow("below .5 rounds down") << 1000ull << 336ull << 66u;
    QTest::newRow("all available") << 1000ull << 1000ull << 0u;
    QTest::newRow("none available") << 1000ull << 0ull << 100u;
    QTest::newRow("available beyond the total") << 1000ull << 1200ull << 0u;
    QTest::newRow("no total") << 0ull << 0ull << 0u;
    QTest::newRow("a total near the top of 64 bits") << (1ull << 53) << 0ull << 100u;
}

// MemFree is fixed at 1 kB and plays no part in the load.
void tst_LinuxMemoryFigures::memoryLoadRoundsToNearest() {
    QFETCH(quint64, totalKiB);
    QFETCH(quint64, availableKiB);
    QFETCH(uint, load);
    const std::string text = "MemTotal: " + std::to_string(totalKiB) +
                             " kB\nMemFree: 1 kB\nMemAvailable: " + std::to_string(availableKiB) +
                             " kB\n";
    QCOMPARE(memoryLoadPercent(parseMemInfo(text)), load);
}

// Pages are summed over every "count:" line, whether or not a zone header comes first. 126 + 40 =
// 166 for the first zone, plus 520 for the second, gives 686. The high, batch, high_min and
// high_max lines add nothing. "many" adds nothing, and adding 2 to 2^64 − 1 stays at the largest
// value instead of wrapping.
void tst_LinuxMemoryFigures::perCpuListPages_data() {
    QTest::addColumn<QByteArray>("zoneInfo");
    QTest::addColumn<quint64>("pages");

    // As kernel 6.1 prints a zone's lists: one per CPU, each with its count, high and batch.
    const QByteArray zone61 =
        "Node 0, zone    DMA32\n"
        "  pages free     3977\n"
        "        min      11174\n"
        "  pagesets\n"
        "    cpu: 0\n"
        "              count: 126\n"
        "              high:  378\n"
        "              batch: 63\n"
        "  vm stats threshold: 24\n"
        "    cpu: 1\n"
        "              count: 40\n"
        "              high:  378\n"
        "              batch: 63\n"
        "  vm stats threshold: 24\n"
        "  node_unreclaimable:  0\n";
    // Later kernels add the bounds that high is tuned between.
    const QByteArray zone618 =
        "Node 0, zone   Normal\n"
        "  pagesets\n"
        "    cpu: 0\n"
        "              count:    520\n"
        "              high:     1080\n"
        "              batch:    63\n"
        "              high_min: 6\n"
        "              high_max: 1080\n"
        "  vm stats threshold: 4\n";
    QTest::newRow("two lists of one zone") << zone61 << 166ull;
    QTest::newRow("the lists of every zone") << zone61 + zone618 << 686ull;
    QTest::newRow("no zoneinfo") << QByteArray() << 0ull;
    QTest::newRow("a count that does not parse adds nothing")
        << QByteArray("    cpu: 0\n              count: many\n              count: 7\n") << 7ull;
    QTest::newRow("counts beyond 64 bits hold the largest, not a little")
        << QByteArray("count: 18446744073709551615\ncount: 2\n") << 18446744073709551615ull;
}

void tst_LinuxMemoryFigures::perCpuListPages() {
    QFETCH(QByteArray, zoneInfo);
    QFETCH(quint64, pages);
    QCOMPARE(::perCpuListPages(zoneInfo.toStdString()), pages);
}

// Every row runs commitBudget with no guards, so the bound is plain memory, the control group or
// the commit limit. The machine lambda gives 10,000 MiB total, the chosen available memory and the
// free disk swap. grouped adds a group room under memory.max. Figures below are in MiB, with 4 GiB
// as 4,096.
void tst_LinuxMemoryFigures::commitBudget_data() {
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
    // 4,096 − 200 = 3,896 MiB.
    QTest::newRow("memory alone") << machine(4 * GiB) << 4 * GiB - reserve << QString("memory");
    // An offer leaves an eighth of the swap room to pages on their way out.
    QTest::newRow("free disk swap counts, less an eighth")
        << machine(4 * GiB, GiB) << 5 * GiB - GiB / 8 - reserve << QString("memory");
    // While writing, all 1,024 MiB of swap counts and only half the reserve is kept: 5,120 − 100
    // MiB.
    BudgetFigures writingWithSwap = machine(4 * GiB, GiB);
    writingWithSwap.writing = true;
    QTest::newRow("while writing, all the swap room")
        << writingWithSwap << 5 * GiB - reserve / 2 << QString("memory");
    // 100 MiB available is below the 200 MiB reserve, so the budget is 0, not a wrapped
    // difference.
    QTest::newRow("less than the reserve") << machine(100 * MiB) << 0ull << QString("memory");
    // Free pages on the per-CPU lists count while writing, where reclaim parks them; an offer
    // does without them.
    BudgetFigures perCpuLists = machine(4 * GiB);
    // The 80 MiB on the per-CPU lists are ignored for an offer, leaving 3,896 MiB.
    perCpuLists.perCpuListFree = 80 * MiB;
    QTest::newRow("an offer does without the per-CPU lists")
        << perCpuLists << 4 * GiB - reserve << QString("memory");
    // While writing they count: 4,096 + 80 − 100 = 4,076 MiB.
    perCpuLists.writing = true;
    QTest::newRow("while writing, the per-CPU lists count")
        << perCpuLists << 4 * GiB + 80 * MiB - reserve / 2 << QString("memory");
    // Kernels from 6.7 size the lists themselves, to GiBs on a machine of many CPUs.
    perCpuLists.perCpuListFree = 3 * GiB;
    // Of the 3 GiB on the lists, only 100 MiB, the half reserve kept while writing, count. That
    // makes exactly 4,096 + 100 − 100 = 4,096 MiB.
    QTest::newRow("while writing, the per-CPU lists count up to the reserve kept")
        << perCpuLists << 4 * GiB << QString("memory");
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
    // 2% of 500 MiB is 10 MiB, under the 32 MiB floor, so 32 MiB is kept. The remaining 256.5 MiB
    // again gives 256 MiB.
    QTest::newRow("a small group keeps 32 MiB")
        << grouped(4 * GiB, 500 * MiB, 32 * MiB + 513 * MiB / 2) << 256 * MiB
        << QString("controlGroup memory.max");
    // The 50 MiB of room is exactly the group's reserve, which leaves 0.
    QTest::newRow("group room within its reserve")
        << grouped(4 * GiB, 2500 * MiB, 50 * MiB) << 0ull << QString("controlGroup memory.max");
    // A group room of 8 GiB sits beside a machine budget of 1,024 − 200 = 824 MiB. The smaller
    // wins, and the bound is memory.
    QTest::newRow("machine tighter")
        << grouped(GiB, 8 * GiB, 8 * GiB) << GiB - reserve << QString("memory");
    // A group with no room gives 0, and the bound stays the group's.
    QTest::newRow("group used up")
        << grouped(4 * GiB, 256 * MiB, 0) << 0ull << QString("controlGroup memory.max");

    // A group swap room of 0 stops the 1 GiB of disk swap from counting at all.
    BudgetFigures noSwapForTheGroup = machine(4 * GiB, GiB);
    noSwapForTheGroup.groupSwapRoom = 0;
    QTest::newRow("a group that may not swap has no swap room")
        << noSwapForTheGroup << 4 * GiB - reserve << QString("memory");
    // The group's 256 MiB, not the 1,024 MiB free on disk, less an eighth gives 224 MiB.
    BudgetFigures someSwapForTheGroup = machine(4 * GiB, GiB);
    someSwapForTheGroup.groupSwapRoom = 256 * MiB;
    QTest::newRow("a group's swap room bounds the swap")
        << someSwapForTheGroup << 4 * GiB + 224 * MiB - reserve << QString("memory");
    // 8 GiB of swap kept in memory adds nothing, because diskFree stays 0 and the budget is memory
    // alone.
    BudgetFigures zram = machine(4 * GiB);
    zram.swaps.memoryTotal = zram.swaps.memoryFree = 8 * GiB;
    zram.info.swapTotal = zram.info.swapFree = 8 * GiB;
    QTest::newRow("zram's free space is no room") << zram << 4 * GiB - reserve << QString("memory");
    // 1 GiB protected by another group comes off available memory: 3,072 − 200 MiB.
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
    // 100 MiB of headroom lies inside the 256 MiB reserve, so the budget is 0.
    strict.info.committedAs = 5900 * MiB;
    QTest::newRow("strict overcommit: headroom within the reserve")
        << strict << 0ull << QString("commitLimit");
    // Promising 7,000 MiB against a 6,000 MiB limit gives 0, not a wrapped headroom.
    strict.info.committedAs = 7000 * MiB;
    QTest::newRow("strict overcommit: promised beyond the limit")
        << strict << 0ull << QString("commitLimit");
    // Without strict overcommit, the same commit figures are ignored: 8,192 − 200 MiB.
    strict.strictOvercommit = false;
    QTest::newRow("overcommitting: the commit figures do not count")
        << strict << 8 * GiB - reserve << QString("memory");

    // The empty pool may still grow to 2,000 MiB, which comes off 3,000 MiB of disk swap. The
    // remaining 1,000 less an eighth is 875.
    QTest::newRow("zswap's empty pool takes its limit off the swap")
        << zswap(4000 * MiB, 3000 * MiB, 0) << (4000 + 875 - 200) * MiB << QString("memory");
    // 1,500 MiB in the pool leaves 500 more it may take: 3,000 − 500 = 2,500, of which seven
    // eighths count.
    QTest::newRow("zswap's pool partly full")
        << zswap(4000 * MiB, 3000 * MiB, 1500 * MiB)
        << (4000 * MiB + 2500 * MiB * 7 / 8 - 200 * MiB) << QString("memory");
    // The pool's 2,000 MiB limit exceeds the 1,000 MiB of disk swap, so no swap counts.
    QTest::newRow("zswap's pool could take all the swap")
        << zswap(4000 * MiB, 1000 * MiB, 0) << (4000 - 200) * MiB << QString("memory");
    // A pool already past its limit takes nothing more off, so all 3,000 MiB count at seven
    // eighths.
    QTest::newRow("zswap's pool beyond its limit")
        << zswap(4000 * MiB, 3000 * MiB, 2500 * MiB)
        << (4000 * MiB + 3000 * MiB * 7 / 8 - 200 * MiB) << QString("memory");
    // With no disk swap, the pool changes nothing: 4,000 − 200 MiB.
    QTest::newRow("zswap without disk swap")
        << zswap(4000 * MiB, 0, 0) << (4000 - 200) * MiB << QString("memory");
}

void tst_LinuxMemoryFigures::commitBudget() {
    QFETCH(BudgetFigures, figures);
    QFETCH(quint64, budget);
    QFETCH(QString, bound);
    // The empty guard list leaves only the machine's own bounds.
    const CommitBudget found = ::commitBudget(figures, {});
    QCOMPARE(found.bytes, budget);
    QCOMPARE(boundText(found.bound), bound);
}

namespace {

// Splits a command line on spaces into strings held in store and returns views into them. store
// must outlive the views, and each call clears what the previous call's views point into.
std::vector<std::string_view> arguments(const QString& commandLine,
                                        std::vector<std::string>& store) {
    store.clear();
    for (const QString& word : commandLine.split(' ', Qt::SkipEmptyParts)) {
        store.push_back(word.toStdString());
    }
    return {store.begin(), store.end()};
}

}  // namespace

void tst_LinuxMemoryFigures::earlyoomLines_data() {
    // Lines in bytes on a machine of 10,000 MiB of memory and 4,000 MiB of swap.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<quint64>("memLine");
    QTest::addColumn<quint64>("swapLine");

    // earlyoom's default lines are 10% of each: 1,000 of 10,000 MiB and 400 of 4,000 MiB.
    QTest::newRow("defaults") << "" << 1000 * MiB << 400 * MiB;
    // -r carries a value of its own and leaves both lines at their defaults.
    QTest::newRow("Debian's packaged arguments") << "-r 3600" << 1000 * MiB << 400 * MiB;
    QTest::newRow("-m 20") << "-m 20" << 2000 * MiB << 400 * MiB;
    // Of "15,5" and "5,2", the first number counts: 15% is 1,500 MiB, and 5% of 4,000 is 200 MiB.
    QTest::newRow("term and kill lines") << "-m 15,5 -s 5,2" << 1500 * MiB << 200 * MiB;
    // A value joined to its option reads the same: 20% of 10,000 and 50% of 4,000 are both 2,000
    // MiB.
    QTest::newRow("value joined to the option") << "-m20 -s50" << 2000 * MiB << 2000 * MiB;
    // In "-dm 30", -d takes no value, so 30 belongs to -m and gives 3,000 MiB.
    QTest::newRow("options grouped") << "-dm 30" << 3000 * MiB << 400 * MiB;
    QTest::newRow("fractions") << "-m 2.5" << 250 * MiB << 400 * MiB;
    // -M is in KiB: 524,288 KiB is 512 MiB.
    QTest::newRow("-M alone, in KiB") << "-M 524288" << 512 * MiB << 400 * MiB;
    // 20% is 2,000 MiB against 1,024 MiB from -M. The lower holds, whichever option comes first.
    QTest::newRow("-m and -M: the lower") << "-m 20 -M 1048576" << 1024 * MiB << 400 * MiB;
    QTest::newRow("-M and -m: the lower") << "-M 4194304 -m 20" << 2000 * MiB << 400 * MiB;
    QTest::newRow("-S in KiB") << "-S 102400" << 1000 * MiB << 100 * MiB;
    // The "-m" and "-s" right after --prefer and --avoid are those options' values, so only the
    // last -m 30 counts.
    QTest::newRow("a regex that looks like an option is no option")
        << "--prefer -m --avoid -s -m 30" << 3000 * MiB << 400 * MiB;
    QTest::newRow("the value of another option") << "-r 50 -N /bin/true" << 1000 * MiB << 400 * MiB;
    // 205% is held to the whole, 10,000 MiB.
    QTest::newRow("a share beyond the whole is the whole") << "-m 205" << 10000 * MiB << 400 * MiB;
}

// In every row, earlyoom acts without swap and brings no pressure rule.
void tst_LinuxMemoryFigures::earlyoomLines() {
    QFETCH(QString, commandLine);
    QFETCH(quint64, memLine);
    QFETCH(quint64, swapLine);
    std::vector<std::string> store;
    const MemoryGuard guard = earlyoomGuard(arguments(commandLine, store));
    QCOMPARE(guard.memAvailable.of(10000 * MiB), memLine);
    QCOMPARE(guard.swapFree.of(4000 * MiB), swapLine);
    QVERIFY(guard.actsWithoutSwap);
    QVERIFY(!guard.pressure);
}

void tst_LinuxMemoryFigures::nohangAndOomdLines_data() {
    QTest::addColumn<QString>("guard");
    QTest::addColumn<QString>("config");
    QTest::addColumn<quint64>("memLine");      // of 10,000 MiB
    QTest::addColumn<quint64>("swapLine");     // of 4,000 MiB
    QTest::addColumn<int>("pressurePercent");  // -1: no pressure rule
    QTest::addColumn<int>("pressureSeconds");  // -1: the longest a duration holds

    // nohang-desktop.conf as Debian ships it: descriptions, then "key = value".
    const QString nohangDesktop =
        "    Key: soft_threshold_min_mem\n    Default value: 5 %\n\n"
        "soft_threshold_min_mem = 5 %\n\nsoft_threshold_min_swap = 10 %\n"
        "hard_threshold_min_mem = 2 %\nwarning_threshold_min_mem  = 20 %\n";
    // 5% of 10,000 is 500 MiB and 10% of 4,000 is 400 MiB. The description lines and the hard and
    // warning thresholds leave these unchanged.
    QTest::newRow("nohang, packaged")
        << "nohang" << nohangDesktop << 500 * MiB << 400 * MiB << -1 << 0;
    // "800 M" and "1000M" both read as MiB, with or without a space.
    QTest::newRow("nohang, in MiB") << "nohang"
                                    << "soft_threshold_min_mem = 800 M\n"
                                       "soft_threshold_min_swap=1000M\n"
                                    << 800 * MiB << 1000 * MiB << -1 << 0;
    // An empty config and a value of "lots" both fall back to the same 500 and 400 MiB.
    QTest::newRow("nohang, unreadable config: its defaults")
        << "nohang"
        << "" << 500 * MiB << 400 * MiB << -1 << 0;
    QTest::newRow("nohang, a value it would refuse: its default")
        << "nohang"
        << "soft_threshold_min_mem = lots\n"
        << 500 * MiB << 400 * MiB << -1 << 0;
    // oomd without a config gives 1,000 and 400 MiB lines and a pressure rule of 60% for 30 s.
    QTest::newRow("oomd, no config: its defaults") << "oomd"
                                                   << "" << 1000 * MiB << 400 * MiB << 60 << 30;
    // Later [OOM] keys override earlier ones, and a line starting with '#' sets nothing, giving
    // 50% for 20 s.
    QTest::newRow("oomd, Fedora's drop-in over the main file")
        << "oomd"
        << "[OOM]\n#SwapUsedLimit=90%\nDefaultMemoryPressureDurationSec=30s\n\n"
           "[OOM]\nDefaultMemoryPressureLimit=50%\nDefaultMemoryPressureDurationSec=20s\n"
        << 1000 * MiB << 400 * MiB << 50 << 20;
    // 800‰ is 80% of swap used, so the swap line is 20% of 4,000, or 800 MiB. The memory line
    // follows the same unused share, 2,000 MiB, as it does at the defaults' 10%. "1min" is 60 s.
    QTest::newRow("oomd, per mille and minutes")
        << "oomd"
        << "[OOM]\nSwapUsedLimit=800\u2030\nDefaultMemoryPressureDurationSec=1min\n"
        << 2000 * MiB << 800 * MiB << 60 << 60;
    // 1e300 % is held to the whole 10,000 MiB, and 1e300 M to the largest 64-bit byte count.
    QTest::newRow("nohang, numbers beyond what they hold: the whole share, the most bytes")
        << "nohang"
        << "soft_threshold_min_mem = 1e300 %\nsoft_threshold_min_swap = 1e300 M\n"
        << 10000 * MiB << 18446744073709551615ull << -1 << 0;
    // A duration too long for milliseconds reads as milliseconds::max, and the 5 s after it does
    // not bring it back down or wrap it.
    QTest::newRow("oomd, a duration beyond what it holds: the longest")
        << "oomd"
        << "[OOM]\nDefaultMemoryPressureDurationSec=1e300s 5s\n"
        << 1000 * MiB << 400 * MiB << 60 << -1;
    // SwapUsedLimit under [Other] is not oomd's, so the defaults hold.
    QTest::newRow("oomd, a key of another section is not its own")
        << "oomd"
        << "[Other]\nSwapUsedLimit=50%\n"
        << 1000 * MiB << 400 * MiB << 60 << 30;
}

// nohang acts without swap and oomd does not. When a pressure rule exists, its duration is
// compared in whole milliseconds.
void tst_LinuxMemoryFigures::nohangAndOomdLines() {
    QFETCH(QString, guard);
    QFETCH(QString, config);
    QFETCH(quint64, memLine);
    QFETCH(quint64, swapLine);
    QFETCH(int, pressurePercent);
    QFETCH(int, pressureSeconds);
    const std::string text = config.toStdString();
    const MemoryGuard found = guard == "nohang" ? nohangGuard(text) : oomdGuard(text);
    QCOMPARE(found.memAvailable.of(10000 * MiB), memLine);
    QCOMPARE(found.swapFree.of(4000 * MiB), swapLine);
    QCOMPARE(found.actsWithoutSwap, guard == "nohang");
    QCOMPARE(found.pressure.has_value(), pressurePercent >= 0);
    if (found.pressure) {
        QCOMPARE(found.pressure->percent, double(pressurePercent));
        QCOMPARE(found.pressure->duration, pressureSeconds < 0
                                               ? std::chrono::milliseconds::max()
                                               : std::chrono::milliseconds(pressureSeconds * 1000));
    }
}

void tst_LinuxMemoryFigures::oomdAsItsDumpSays_data() {
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<double>("percent");  // its rule; 0 for none
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QStringList>("groups");

    QFile file(QFINDTESTDATA("fixtures/oomctl-dump.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray desktop = file.readAll();
    // The watched user service listed in the fixture dump.
    const QByteArray userService = "/user.slice/user-1000.slice/user@1000.service";
    // Settings of 60% for 30 s, overridden by what the dump says.
    QTest::newRow("a user's service at 50%, the dump's default duration")
        << desktop << 50.0 << 20 << QStringList{userService};
    // The extra units bring limits of 30% and 80% and durations of 70 s and 5 s. The rule takes
    // the lowest limit and the shortest duration, even though they come from different units. All
    // three watched groups are listed in dump order.
    QTest::newRow("a unit set below the rest, with a duration of its own")
        << desktop +
               "\tPath: /system.slice/build.service\n\t\tMemory Pressure Limit: 30.00%\n"
               "\t\tMemory Pressure Duration: 1min 10s\n"
               "\tPath: /background.slice\n\t\tMemory Pressure Limit: 80.00%\n"
               "\t\tMemory Pressure Duration: 5s\n"
        << 30.0 << 5
        << QStringList{userService, "/system.slice/build.service", "/background.slice"};
    // As Debian 12's oomctl wrote it in the suite's virtual machine, for root's user manager
    // set at 10% (systemd 252 has no duration per unit).
    QFile debian(QFINDTESTDATA("fixtures/oomctl-dump-debian12.txt"));
    QVERIFY(debian.open(QIODevice::ReadOnly));
    QTest::newRow("Debian 12's own dump: a user's manager at 10%, the default duration")
        << debian.readAll() << 10.0 << 5 << QStringList{"/user.slice/user-0.slice/user@0.service"};
    // The dump is cut just before the first watched path. A readable dump that watches no group
    // drops the settings' 60% rule as well.
    QTest::newRow("no group watched for pressure: no pressure rule")
        << desktop.left(desktop.indexOf("\tPath: /user.slice")) << 0.0 << 0 << QStringList{};
    // Without a dump, the settings' 60% for 30 s stays and no group is listed.
    QTest::newRow("no dump: the settings' rule") << QByteArray() << 60.0 << 30 << QStringList{};
    // One unreadable limit sets the whole dump aside: the settings' rule stays and no group is
    // listed.
    QTest::newRow("a limit it cannot read: the settings' rule")
        << QByteArray(desktop).replace("50.00%", "fifty") << 60.0 << 30 << QStringList{};
}

// systemd-oomd acts on the limits of the units it watches, which may lie below its default:
// what it says it watches counts.
void tst_LinuxMemoryFigures::oomdAsItsDumpSays() {
    QFETCH(QByteArray, dump);
    QFETCH(double, percent);
    QFETCH(int, seconds);
    QFETCH(QStringList, groups);
    // The starting rule is 60% for 30 s, which each dump either overrides or leaves.
    MemoryGuard oomd =
        oomdGuard("[OOM]\nDefaultMemoryPressureLimit=60%\nDefaultMemoryPressureDurationSec=30s\n");
    applyOomdDump(oomd, dump.toStdString());
    QCOMPARE(oomd.pressure ? oomd.pressure->percent : 0.0, percent);
    QCOMPARE(oomd.pressure ? oomd.pressure->duration : std::chrono::milliseconds(0),
             std::chrono::milliseconds(seconds * 1000));
    QStringList found;
    for (const std::string& group : oomd.pressureGroups) {
        found << QString::fromStdString(group);
    }
    QCOMPARE(found, groups);
}

void tst_LinuxMemoryFigures::budgetStaysClearOfGuards_data() {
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
    // earlyoom's 10% line is 1,000 MiB: 8,000 − 1,000 − 200 = 6,800 MiB.
    QTest::newRow("earlyoom, no swap: its memory line")
        << "earlyoom" << 8000 * MiB << 0ull << 0ull << (8000 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    // The 20% line is 2,000 MiB.
    QTest::newRow("earlyoom -m 20") << "earlyoom -m 20" << 8000 * MiB << 0ull << 0ull
                                    << (8000 - 2000 - 200) * MiB << QString("guard earlyoom 20%");
    // The swap line is 10% of 4,000, or 400 MiB, so 3,600 of the 4,000 free MiB add, giving 10,400
    // MiB.
    QTest::newRow("earlyoom, swap beyond its swap line adds")
        << "earlyoom" << 8000 * MiB << 4000 * MiB << 4000 * MiB << (8000 + 3600 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    // 300 MiB of free swap lies under the 400 MiB line, so it adds nothing.
    QTest::newRow("earlyoom, swap below its swap line adds nothing")
        << "earlyoom" << 8000 * MiB << 4000 * MiB << 300 * MiB << (8000 - 1000 - 200) * MiB
        << QString("guard earlyoom 10%");
    // 1,000 MiB available is the line itself, which leaves 0 with the guard as the bound.
    QTest::newRow("earlyoom, already at its line")
        << "earlyoom" << 1000 * MiB << 0ull << 0ull << 0ull << QString("guard earlyoom 10%");
    // Without swap, oomd imposes nothing, and the bound is memory at 7,800 MiB.
    QTest::newRow("oomd, no swap: never acts")
        << "oomd" << 8000 * MiB << 0ull << 0ull << 7800 * MiB << QString("memory");
    // oomd keeps 10% of 16,000 MiB of swap (1,600) and 10% of memory (1,000). That gives 24,000 −
    // 1,600 − 1,000 − 200 = 21,200 MiB.
    QTest::newRow("oomd, more swap than memory: swap stays under 90% used")
        << "oomd" << 8000 * MiB << 16000 * MiB << 16000 * MiB
        << (8000 + 16000 - 1600 - 1000 - 200) * MiB << QString("guard systemd-oomd 90% used");
    // 1,048,576 KiB is a 1,024 MiB line.
    QTest::newRow("earlyoom -M: a line in KiB")
        << "earlyoom -M 1048576" << 8000 * MiB << 0ull << 0ull << (8000 - 1024 - 200) * MiB
        << QString("guard earlyoom 1024 MiB");
    // 1,024 MiB is below 20%'s 2,000, and the bound text names both lines.
    QTest::newRow("earlyoom -m 20 -M: the lower line")
        << "earlyoom -m 20 -M 1048576" << 8000 * MiB << 0ull << 0ull << (8000 - 1024 - 200) * MiB
        << QString("guard earlyoom 20% or 1024 MiB");
    // The defaults, with the assumed flag set, come out as the assumedGuard kind.
    QTest::newRow("earlyoom's defaults assumed, out of sight")
        << "assumed" << 8000 * MiB << 0ull << 0ull << (8000 - 1000 - 200) * MiB
        << QString("assumedGuard earlyoom 10%");
    // The group may not swap, so 4,000 MiB of free disk swap adds nothing.
    QTest::newRow("earlyoom, a group that may not swap: disk swap adds nothing")
        << "earlyoom|no group swap" << 8000 * MiB << 4000 * MiB << 4000 * MiB
        << (8000 - 1000 - 200) * MiB << QString("guard earlyoom 10%");
    // earlyoom reads MemAvailable: the free pages on the per-CPU lists are beyond its sight.
    QTest::newRow("earlyoom, writing: the per-CPU lists add nothing to its room")
        << "earlyoom|writing beside 500 MiB on the per-CPU lists" << 8000 * MiB << 0ull << 0ull
        << (8000 - 1000 - 100) * MiB << QString("guard earlyoom 10%");
    // Of the 10% and 30% lines, the 30% line, at 3,000 MiB, bounds the budget.
    QTest::newRow("the tightest of two guards")
        << "earlyoom|earlyoom -m 30" << 8000 * MiB << 0ull << 0ull << (8000 - 3000 - 200) * MiB
        << QString("guard earlyoom 30%");
    // nohang acts at its memory line alone once its pressure rule is on and any swap exists.
    QTest::newRow("nohang without its pressure rule: swap beyond its line adds")
        << "nohang|psi_checking_enabled = False" << 8000 * MiB << 4000 * MiB << 4000 * MiB
        << (8000 + 3600 - 500 - 200) * MiB << QString("guard nohang 5%");
    // With the pressure rule on and swap present, 8,000 − 500 − 200 = 7,300 MiB.
    QTest::newRow("nohang's pressure rule: swap adds nothing")
        << "nohang|psi_checking_enabled = True\npsi_metrics = some_avg10\n"
           "psi_path = /sys/fs/cgroup/user.slice/memory.pressure\n"
           "soft_threshold_max_psi = 60\npsi_excess_duration = 120"
        << 8000 * MiB << 4000 * MiB << 4000 * MiB << (8000 - 500 - 200) * MiB
        << QString("guard nohang 5%");
    // Without swap, the budget is the same 7,300 MiB.
    QTest::newRow("nohang's pressure rule, no swap: its memory line as before")
        << "nohang|psi_checking_enabled = True" << 8000 * MiB << 0ull << 0ull
        << (8000 - 500 - 200) * MiB << QString("guard nohang 5%");
}

// A leading "nohang|" makes the rest nohang's config. The split loop then reads each piece: "oomd"
// gives oomd's defaults and "assumed" gives earlyoom's defaults marked assumed. A piece starting
// "earlyoom" passes what follows as arguments, so "earlyoom -m 30" gives "-m 30". Config text and
// the trailing markers match none of these and are read by the endsWith checks.
void tst_LinuxMemoryFigures::budgetStaysClearOfGuards() {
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
    // Free swap equals the free disk swap, so every row treats all swap as disk swap.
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
    // All the guards go in one call; the budget must stay clear of each.
    const CommitBudget found = ::commitBudget(figures, running);
    QCOMPARE(found.bytes, budget);
    QCOMPARE(boundText(found.bound), bound);
}

// Only the "full" line's avg10 and avg60 count. With no full line, or one whose avg10 does not
// parse, there is no reading at all.
void tst_LinuxMemoryFigures::fullPressure_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pressure>("fullAvg10");
    QTest::addColumn<Pressure>("fullAvg60");

    QTest::newRow("the kernel's file") << "some avg10=61.20 avg60=20.00 avg300=4.00 total=123\n"
                                          "full avg10=45.67 avg60=12.00 avg300=3.00 total=99\n"
                                       << Pressure(45.67) << Pressure(12.0);
    QTest::newRow("idle") << "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
                             "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
                          << Pressure(0.0) << Pressure(0.0);
    QTest::newRow("no PSI") << "" << Pressure() << Pressure();
    QTest::newRow("only some") << "some avg10=1.00 avg60=0.00 avg300=0.00 total=0\n"
                               << Pressure() << Pressure();
    QTest::newRow("malformed") << "full avg10=x avg60=0.00\n" << Pressure() << Pressure();
}

void tst_LinuxMemoryFigures::fullPressure() {
    QFETCH(QString, text);
    QFETCH(Pressure, fullAvg10);
    QFETCH(Pressure, fullAvg60);
    const auto found = ::fullPressure(text.toStdString());
    QCOMPARE(found ? Pressure(found->avg10) : Pressure(), fullAvg10);
    QCOMPARE(found ? Pressure(found->avg60) : Pressure(), fullAvg60);
}

void tst_LinuxMemoryFigures::pressureWatch() {
    using namespace std::chrono_literals;
    const auto at = [](double avg10, double avg60 = 0) {
        return std::optional(FullPressure{.avg10 = avg10, .avg60 = avg60});
    };
    // Every time is an offset from this one point, so the watch is fed times without any waiting.
    const auto start = PressureWatch::Clock::now();
    // No guard with a pressure rule: nothing to give way to, however high and long.
    MemoryGuard earlyoom = earlyoomGuard({});
    // earlyoom brings no pressure rule, so the watch has nothing to give way to.
    PressureWatch alone({earlyoom});
    QVERIFY(!alone.highAlready(at(100, 100)));
    QVERIFY(!alone.tooHighTooLong(at(100, 100), start));
    QVERIFY(!alone.tooHighTooLong(at(100, 100), start + 60s));

    // Beside systemd-oomd at its defaults (60% for 30 s): 40% for 10 s.
    PressureWatch watch({earlyoom, oomdGuard("")});
    // Above 40% from the start gives false at 0 s and 9 s, and true once 10 s have passed.
    QCOMPARE(watch.limit()->percent, 40.0);
    QVERIFY(!watch.tooHighTooLong(at(55), start));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 9s));
    QVERIFY(watch.tooHighTooLong(at(55), start + 10s));
    // A sample at or below the limit, or none at all, starts the count anew.
    QVERIFY(!watch.tooHighTooLong(at(40), start + 11s));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 12s));
    QVERIFY(!watch.tooHighTooLong(std::nullopt, start + 20s));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 21s));
    // The count restarted at 21 s, so 31 s is the first time above the line reaches 10 s again.
    QVERIFY(watch.tooHighTooLong(at(55), start + 31s));

    // Beside a tighter pressure rule, two thirds of its limit for half its time.
    MemoryGuard oomd = oomdGuard(
        "[OOM]\nDefaultMemoryPressureLimit=30%\n"
        "DefaultMemoryPressureDurationSec=8s\n");
    PressureWatch beside({oomd});
    // Two thirds of 30% is 20%, and half of 8 s is 4 s: false at 3 s, true at 4 s.
    QCOMPARE(beside.limit()->percent, 20.0);
    QVERIFY(!beside.tooHighTooLong(at(25), start));
    QVERIFY(!beside.tooHighTooLong(at(25), start + 3s));
    QVERIFY(beside.tooHighTooLong(at(25), start + 4s));
}

// highAlready holds whenever either average is at or above 40, so 40/10, 65/20 and 30/45 all count
// as high. The first sample alone ends the writes only when both averages are above 40, as with
// 65/45.
void tst_LinuxMemoryFigures::pressureFromBeforeTheWatch_data() {
    QTest::addColumn<double>("avg10");
    QTest::addColumn<double>("avg60");
    QTest::addColumn<bool>("highAlready");     // an attempt that needs reclaim is refused
    QTest::addColumn<bool>("tooLongAtFirst");  // the first sample already ends the writes

    // Beside systemd-oomd at its defaults: the watch's line is 40% for 10 s.
    QTest::newRow("idle") << 0.0 << 0.0 << false << false;
    QTest::newRow("below the line") << 39.0 << 39.0 << false << false;
    QTest::newRow("at the line now") << 40.0 << 10.0 << true << false;
    QTest::newRow("past it now, not over the minute") << 65.0 << 20.0 << true << false;
    QTest::newRow("past it for the last minute") << 65.0 << 45.0 << true << true;
    QTest::newRow("the minute's pressure, easing now") << 30.0 << 45.0 << true << false;
}

// A fresh watch per row makes the sample the first it has seen.
void tst_LinuxMemoryFigures::pressureFromBeforeTheWatch() {
    QFETCH(double, avg10);
    QFETCH(double, avg60);
    QFETCH(bool, highAlready);
    QFETCH(bool, tooLongAtFirst);
    const FullPressure sample{.avg10 = avg10, .avg60 = avg60};
    PressureWatch watch({oomdGuard("")});
    QCOMPARE(watch.highAlready(sample), highAlready);
    QCOMPARE(watch.tooHighTooLong(sample, PressureWatch::Clock::now()), tooLongAtFirst);
}

// Every guard assumed out of sight carries the assumed flag, and earlyoom is among them. The watch
// sits at 50 × 2/3 ≈ 33.3% for 10 s.
void tst_LinuxMemoryFigures::guardsOutOfSightWatchPressureToo() {
    using namespace std::chrono_literals;
    const std::vector<MemoryGuard> assumed = guardsAssumedOutOfSight();
    QVERIFY(std::ranges::all_of(assumed, [](const MemoryGuard& guard) { return guard.assumed; }));
    // earlyoom's lines bound the budget, as before.
    QVERIFY(std::ranges::any_of(assumed,
                                [](const MemoryGuard& guard) { return guard.name == "earlyoom"; }));
    // The strictest common pressure rule, 50% for 20 s: a watch at two thirds for half.
    const PressureWatch watch(assumed);
    QVERIFY(watch.limit().has_value());
    QCOMPARE(watch.limit()->percent, 50.0 * 2 / 3);
    QCOMPARE(watch.limit()->duration, std::chrono::milliseconds(10s));
}

// Free swap is size less used in kB, times 1024, summed over disk areas; 4,194,300 − 1,048,576
// leaves 3,145,724 kB. zram areas add nothing. The escaped space "\040" keeps a name as one field.
// A last line without a newline still counts, 1,000 kB here. Too few fields, a non-number or used
// above size add nothing.
void tst_LinuxMemoryFigures::diskSwapFree_data() {
    QTest::addColumn<QString>("procSwaps");
    QTest::addColumn<quint64>("free");

    const QString header = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    QTest::newRow("no swap") << header << 0ull;
    QTest::newRow("a swap file")
        << header + "/swapfile                               file\t\t4194300\t\t1048576\t\t-2\n"
        << (4194300ull - 1048576) * 1024;
    QTest::newRow("zram alone") << header + "/dev/zram0  partition\t8388604\t0\t100\n" << 0ull;
    QTest::newRow("zram beside a disk partition")
        << header + "/dev/zram0 partition 8388604 0 100\n/dev/vda2 partition 2097148 4 -2\n"
        << (2097148ull - 4) * 1024;
    QTest::newRow("a space in the name") << header + "/var/my\\040swap file 1024 0 -2\n"
                                         << 1024ull * 1024;
    QTest::newRow("no newline at the end")
        << header + "/swapfile file 1024 24 -2" << 1000ull * 1024;
    QTest::newRow("malformed lines")
        << header + "/swapfile file 1024\n/swapfile file x 0 -2\n/swapfile file 8 16 -2\n"
        << 0ull;
}

void tst_LinuxMemoryFigures::diskSwapFree() {
    QFETCH(QString, procSwaps);
    QFETCH(quint64, free);
    const QByteArray text = procSwaps.toUtf8();
    QCOMPARE(swapAreas({text.constData(), std::size_t(text.size())}).diskFree, free);
}

// "N", or no enabled text, means off. "Y" with an unreadable limit gives 100, and 250 is held to
// 100.
void tst_LinuxMemoryFigures::zswapPoolLimit_data() {
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("maxPoolPercent");
    QTest::addColumn<int>("percent");  // -1: off

    QTest::newRow("off") << "N\n"
                         << "20\n"
                         << -1;
    QTest::newRow("on") << "Y\n"
                        << "20\n"
                        << 20;
    QTest::newRow("no zswap in the kernel") << ""
                                            << "" << -1;
    QTest::newRow("on, limit unreadable") << "Y\n"
                                          << "" << 100;
    QTest::newRow("on, limit beyond 100") << "Y\n"
                                          << "250\n"
                                          << 100;
}

void tst_LinuxMemoryFigures::zswapPoolLimit() {
    QFETCH(QString, enabled);
    QFETCH(QString, maxPoolPercent);
    QFETCH(int, percent);
    const std::string enabledText = enabled.toStdString();
    const std::string percentText = maxPoolPercent.toStdString();
    const std::optional<std::uint32_t> limit = zswapMaxPoolPercent(enabledText, percentText);
    QCOMPARE(limit.has_value(), percent >= 0);
    if (limit) {
        QCOMPARE(int(*limit), percent);
    }
}

// A folder is the mount point joined to the group's path below the mount's root, which is the
// fourth mountinfo field. In the hybrid row, "4:memory:/jobs/a" joins the v1 mount carrying the
// memory option and "0::" joins the cgroup2 mount, while the cpu line gives nothing. A root equal
// to the group gives the mount point itself. A root above it is stripped, leaving /job, and a
// group outside it gives nothing.
void tst_LinuxMemoryFigures::findsMemoryControlGroups_data() {
    QTest::addColumn<QString>("procSelfCgroup");
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<QStringList>("folders");  // "v1:" or "v2:" and the folder

    const QString hybridMounts =
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    QTest::newRow("hybrid") << "4:memory:/jobs/a\n1:cpu:/\n0::/user.slice\n"
                            << hybridMounts
                            << QStringList{"v1:/sys/fs/cgroup/memory/jobs/a",
                                           "v2:/sys/fs/cgroup/unified/user.slice"};
    QTest::newRow("unified only")
        << "0::/system.slice/app.service\n"
        << "29 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
        << QStringList{"v2:/sys/fs/cgroup/system.slice/app.service"};
    QTest::newRow("container whose group is the mount's root")
        << "0::/docker/abc\n"
        << "29 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"
        << QStringList{"v2:/sys/fs/cgroup"};
    QTest::newRow("mount root above the group")
        << "5:memory,cpu:/docker/abc/job\n"
        << "29 23 0:26 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,cpu,memory\n"
        << QStringList{"v1:/sys/fs/cgroup/memory/job"};
    QTest::newRow("group outside the mount") << "0::/other\n"
                                             << "29 23 0:26 /docker/abc /sys/fs/cgroup ro - "
                                                "cgroup2 cgroup2 rw\n"
                                             << QStringList{};
    QTest::newRow("no memory controller mounted")
        << "4:memory:/jobs/a\n"
        << "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        << QStringList{};
}

void tst_LinuxMemoryFigures::findsMemoryControlGroups() {
    QFETCH(QString, procSelfCgroup);
    QFETCH(QString, mountInfo);
    QFETCH(QStringList, folders);
    const std::string cgroup = procSelfCgroup.toStdString();
    const std::string mounts = mountInfo.toStdString();
    QStringList found;
    for (const MemoryControlGroup& group : findMemoryControlGroups(cgroup, mounts)) {
        found << QString(group.unified ? "v2:" : "v1:") + QString::fromStdString(group.folder);
    }
    QCOMPARE(found, folders);
}

// Figures below are in MiB. In the row whose ancestor has more room but a larger reserve, the
// parent's 3,277 less its 2% of 64 GiB (about 1,311) leaves about 1,966. The child's 3,174 less
// its 2% of 4 GiB (about 82) leaves about 3,092. The parent holds, and its 3,277 is reported
// without the reserve taken off.
void tst_LinuxMemoryFigures::groupRoomIsTightestOfGroupAndAncestors_data() {
    QTest::addColumn<bool>("unified");
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<Room>("room");
    QTest::addColumn<QString>("setting");  // the file whose limit holds the room

    // 256 − 16 = 240 MiB under memory.max.
    QTest::newRow("v2 group limited")
        << true << QStringList{"a/b/memory.max=268435456", "a/b/memory.current=16777216"}
        << Room(240 * MiB) << QString("memory.max");
    QTest::newRow("v2 unlimited everywhere")
        << true << QStringList{"a/b/memory.max=max", "a/memory.max=max", "a/b/memory.current=5"}
        << Room() << QString("");
    // The ancestor's 128 − 32 = 96 beats the group's 1,024 − 0.
    QTest::newRow("v2 ancestor tighter")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=0",
                       "a/memory.max=134217728", "a/memory.current=33554432"}
        << Room(96 * MiB) << QString("memory.max");
    // A pod under a nearly full parent: the child has less room, but the parent's 2% of 64 GiB
    // (1,310 MiB) leaves less of its room than the child's 2% of 4 GiB leaves of the child's.
    QTest::newRow("v2 ancestor with more room but a larger reserve")
        << true
        << QStringList{"a/memory.max=68719476736",
                       "a/memory.current=" + QString::number(64 * GiB - 3277 * MiB),
                       "a/b/memory.max=4294967296",
                       "a/b/memory.current=" + QString::number(4 * GiB - 3174 * MiB)}
        << Room(3277 * MiB) << QString("memory.max");
    // Use of 2 MiB over a 1 MiB limit gives 0, not a wrapped room.
    QTest::newRow("v2 over its limit has no room")
        << true << QStringList{"a/b/memory.max=1048576", "a/b/memory.current=2097152"} << Room(0)
        << QString("memory.max");
    // The v1 value this row treats as unlimited gives no room at all and an empty setting.
    QTest::newRow("v1 unlimited reads as a huge number")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=9223372036854771712",
                       "a/b/memory.usage_in_bytes=4096"}
        << Room() << QString("");
    QTest::newRow("v1 limited") << false
                                << QStringList{"a/b/memory.limit_in_bytes=268435456",
                                               "a/b/memory.usage_in_bytes=0"}
                                << Room(256 * MiB) << QString("memory.limit_in_bytes");
    // Without limit files there is no room and no setting.
    QTest::newRow("no limit files")
        << true << QStringList{"a/b/cgroup.procs=1"} << Room() << QString("");

    // The group's clean page cache that no program maps is room: the kernel drops it at once.
    QTest::newRow("v2 clean cache is room")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=1006632960",
                       "a/b/memory.stat=anon 134217728|file 872415232|file_mapped 0|"
                       "file_dirty 0|file_writeback 0|shmem 0"}
        << Room(896 * MiB) << QString("memory.max");
    // As in the row before, where 64 free under the limit plus 832 of clean cache gives 896. Here
    // 16 mapped, 32 dirty, 8 under writeback and 64 shared come off, leaving 776 MiB.
    QTest::newRow("v2 dirty, under writeback, mapped and shared memory are not")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=1006632960",
                       "a/b/memory.stat=anon 134217728|file 872415232|file_mapped 16777216|"
                       "file_dirty 33554432|file_writeback 8388608|shmem 67108864"}
        << Room((1024 - 960 + 832 - 16 - 32 - 8 - 64) * MiB) << QString("memory.max");
    // 1 MiB of file cache less 2 MiB of shmem would go negative, so the cache counts as 0 and the
    // room stays 512 MiB.
    QTest::newRow("v2 more kept than cached counts no cache")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=536870912",
                       "a/b/memory.stat=file 1048576|shmem 2097152"}
        << Room(512 * MiB) << QString("memory.max");
    // With memory.max unlimited, memory.high at 256 MiB holds: 256 − 16 = 240.
    QTest::newRow("v2 memory.high is a limit")
        << true
        << QStringList{"a/b/memory.max=max", "a/b/memory.high=268435456",
                       "a/b/memory.current=16777216"}
        << Room(240 * MiB) << QString("memory.high");
    // memory.max at 128 MiB is below memory.high at 256 MiB and names the bound.
    QTest::newRow("v2 the lower of memory.high and memory.max")
        << true
        << QStringList{"a/b/memory.max=134217728", "a/b/memory.high=268435456",
                       "a/b/memory.current=0"}
        << Room(128 * MiB) << QString("memory.max");
    // The full ancestor's own 512 MiB of file cache is the room.
    QTest::newRow("v2 ancestor's cache counts for the ancestor")
        << true
        << QStringList{"a/b/memory.max=max", "a/memory.max=1073741824",
                       "a/memory.current=1073741824", "a/memory.stat=file 536870912"}
        << Room(512 * MiB) << QString("memory.max");
    // 6,144 − 4,352 = 1,792 MiB under the limit, plus 3,072 + 1,024 from total_inactive_file and
    // total_active_file, gives 5,888 MiB. The inactive_file and active_file of 1 byte each would
    // not give this.
    QTest::newRow("v1 clean cache is room")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=6442450944",
                       "a/b/memory.usage_in_bytes=4563402752",
                       "a/b/memory.stat=cache 4294967296|total_inactive_file 3221225472|"
                       "total_active_file 1073741824|total_dirty 0|total_writeback 0|"
                       "total_mapped_file 0|inactive_file 1|active_file 1"}
        << Room(5 * GiB + 768 * MiB) << QString("memory.limit_in_bytes");
    // Usage equals the limit. 512 MiB of file cache less 64 dirty and 128 mapped leaves 320.
    QTest::newRow("v1 dirty and mapped are not")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=1073741824",
                       "a/b/memory.stat=total_inactive_file 268435456|total_active_file 268435456|"
                       "total_dirty 67108864|total_writeback 0|total_mapped_file 134217728"}
        << Room(320 * MiB) << QString("memory.limit_in_bytes");
    // 512 MiB of file cache less 128 under writeback leaves 384.
    QTest::newRow("v1 under writeback is not")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=1073741824",
                       "a/b/memory.stat=total_inactive_file 268435456|total_active_file 268435456|"
                       "total_dirty 0|total_writeback 134217728|total_mapped_file 0"}
        << Room(384 * MiB) << QString("memory.limit_in_bytes");
    // Memory alone leaves 1,024 − 256 = 768, but memory with swap leaves 1,024 − 768 = 256. The
    // tighter memsw limit names the bound.
    QTest::newRow("v1 memory and swap together, tighter")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=268435456",
                       "a/b/memory.memsw.limit_in_bytes=1073741824",
                       "a/b/memory.memsw.usage_in_bytes=805306368"}
        << Room(256 * MiB) << QString("memory.memsw.limit_in_bytes");
    // With memory and swap unlimited, the memory limit's 768 MiB holds.
    QTest::newRow("v1 memory and swap unlimited")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=268435456",
                       "a/b/memory.memsw.limit_in_bytes=9223372036854771712",
                       "a/b/memory.memsw.usage_in_bytes=805306368"}
        << Room(768 * MiB) << QString("memory.limit_in_bytes");
}

// The group sits at a/b below a temporary mount, so the ancestor "a" is read too.
void tst_LinuxMemoryFigures::groupRoomIsTightestOfGroupAndAncestors() {
    QFETCH(bool, unified);
    QFETCH(QStringList, files);
    QFETCH(Room, room);
    QFETCH(QString, setting);
    QTemporaryDir mount;
    QVERIFY(mount.isValid());
    writeFiles(mount, files);
    const MemoryControlGroup group{mount.path().toStdString(), mount.filePath("a/b").toStdString(),
                                   unified};
    const auto tightest = tightestMemoryGroup({group});
    QCOMPARE(tightest ? std::optional(tightest->room) : std::nullopt, room);
    const std::string_view found = tightest ? tightest->setting : std::string_view();
    QCOMPARE(QString::fromLatin1(found.data(), qsizetype(found.size())), setting);
}

// Swap room is the limit less what the group has in swap, or an ancestor's if tighter. "max" gives
// none, 0 gives 0, 256 − 64 gives 192, the ancestor gives 128, and 8,192 used over a 4,096 limit
// gives 0.
void tst_LinuxMemoryFigures::groupSwapRoom_data() {
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<Room>("swapRoom");

    QTest::newRow("no swap limit") << QStringList{"a/b/memory.swap.max=max"} << Room();
    QTest::newRow("a group that may not swap (Kubernetes' default)")
        << QStringList{"a/b/memory.swap.max=0", "a/b/memory.swap.current=0"} << Room(0);
    QTest::newRow("its limit less what it has in swap")
        << QStringList{"a/b/memory.swap.max=268435456", "a/b/memory.swap.current=67108864"}
        << Room(192 * MiB);
    QTest::newRow("an ancestor's limit")
        << QStringList{"a/b/memory.swap.max=max", "a/memory.swap.max=134217728",
                       "a/memory.swap.current=0"}
        << Room(128 * MiB);
    QTest::newRow("beyond its limit")
        << QStringList{"a/b/memory.swap.max=4096", "a/b/memory.swap.current=8192"} << Room(0);
}

void tst_LinuxMemoryFigures::groupSwapRoom() {
    QFETCH(QStringList, files);
    QFETCH(Room, swapRoom);
    QTemporaryDir mount;
    writeFiles(mount, files);
    const MemoryControlGroup group{mount.path().toStdString(), mount.filePath("a/b").toStdString(),
                                   true};
    QCOMPARE(tightestGroupSwapRoom({group}), swapRoom);
}

// Another group protects the lower of its cache and the higher of memory.min and memory.low, with
// "max" covering all its cache. Dirty, mapped, under-writeback and shared pages are taken off the
// cache first. Groups counted are siblings, siblings of ancestors, and every group below the root
// when the own group is the root. The own group and its ancestors never count.
void tst_LinuxMemoryFigures::protectedCacheOfGroupsBeside_data() {
    QTest::addColumn<QString>("ownGroup");   // below the mount
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<quint64>("protectedCache");

    const QString cache512 = "file 536870912|file_mapped 0|file_dirty 0|file_writeback 0|shmem 0";
    // 1 GiB of protection over 512 MiB of cache gives 512 MiB.
    QTest::newRow("a sibling's memory.min over its cache")
        << "a/b"
        << QStringList{"a/b/memory.min=0", "a/c/memory.min=1073741824",
                       "a/c/memory.stat=" + cache512}
        << 512 * MiB;
    QTest::newRow("memory.min below its cache protects that much")
        << "a/b"
        << QStringList{"a/c/memory.min=134217728", "a/c/memory.low=0",
                       "a/c/memory.stat=" + cache512}
        << 128 * MiB;
    // The higher of 64 and 256 MiB is 256 MiB.
    QTest::newRow("memory.low counts too, the higher of the two")
        << "a/b"
        << QStringList{"a/c/memory.min=67108864", "a/c/memory.low=268435456",
                       "a/c/memory.stat=" + cache512}
        << 256 * MiB;
    QTest::newRow("max protects all its cache")
        << "a/b" << QStringList{"a/c/memory.min=max", "a/c/memory.stat=" + cache512} << 512 * MiB;
    // 512 MiB less 128 mapped protects 384 MiB.
    QTest::newRow("dirty and mapped cache is no room anyway")
        << "a/b"
        << QStringList{"a/c/memory.min=max",
                       "a/c/memory.stat=file 536870912|file_mapped 134217728|file_dirty 0|"
                       "file_writeback 0|shmem 0"}
        << 384 * MiB;
    // x is a sibling of a, so it counts.
    QTest::newRow("an ancestor's sibling")
        << "a/b" << QStringList{"a/b/memory.min=0", "x/memory.low=max", "x/memory.stat=" + cache512}
        << 512 * MiB;
    QTest::newRow("its own and its ancestors' protection is no one else's")
        << "a/b"
        << QStringList{"a/b/memory.min=max", "a/b/memory.stat=" + cache512, "a/memory.min=max",
                       "a/memory.stat=" + cache512}
        << 0ull;
    QTest::newRow("unprotected siblings")
        << "a/b"
        << QStringList{"a/c/memory.min=0", "a/c/memory.low=0", "a/c/memory.stat=" + cache512}
        << 0ull;
    QTest::newRow("in the root group, every group is another")
        << "" << QStringList{"c/memory.min=max", "c/memory.stat=" + cache512} << 512 * MiB;
}

// The own folder may hold no files at all, and the root case uses the mount itself, so the folder
// is made here.
void tst_LinuxMemoryFigures::protectedCacheOfGroupsBeside() {
    QFETCH(QString, ownGroup);
    QFETCH(QStringList, files);
    QFETCH(quint64, protectedCache);
    QTemporaryDir mount;
    writeFiles(mount, files);
    const QString folder = ownGroup.isEmpty() ? mount.path() : mount.filePath(ownGroup);
    QDir().mkpath(folder);
    const MemoryControlGroup group{mount.path().toStdString(), folder.toStdString(), true};
    QCOMPARE(::protectedCache(protectedGroupsBeside({group})), protectedCache);
}

// One namespace link text serves as the machine's own; any other gives "PID namespace". hidepid at
// 2 or "invisible" on /proc gives "hidepid", while 0, or hidepid on another mount of proc, hides
// nothing. A container marker counts only when the namespace link cannot be read.
void tst_LinuxMemoryFigures::processesOutOfSight_data() {
    QTest::addColumn<QString>("pidNamespace");
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<bool>("containerMarker");
    QTest::addColumn<QString>("outOfSight");  // empty: all in sight

    const QString machine = "pid:[4026531836]";
    const QString proc = "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc proc ";
    QTest::newRow("the machine's own namespace") << machine << proc + "rw\n" << false << "";
    QTest::newRow("a PID namespace of its own") << "pid:[4026532210]" << proc + "rw\n"
                                                << false << "PID namespace";
    QTest::newRow("hidepid=2") << machine << proc + "rw,hidepid=2\n" << false << "hidepid";
    QTest::newRow("hidepid=invisible, as Linux 5.8 names it")
        << machine << proc + "rw,hidepid=invisible,gid=4\n"
        << false << "hidepid";
    QTest::newRow("hidepid=0 hides nothing") << machine << proc + "rw,hidepid=0\n" << false << "";
    QTest::newRow("hidepid on another mount of proc")
        << machine << "30 1 0:40 / /mnt/proc rw - proc proc rw,hidepid=2\n" + proc + "rw\n"
        << false << "";
    QTest::newRow("a marker in the machine's namespace (an image booted as a machine)")
        << machine << proc + "rw\n"
        << true << "";
    QTest::newRow("a marker where the namespace cannot be read") << "" << proc + "rw\n"
                                                                 << true << "container";
    QTest::newRow("namespace unreadable, no marker") << "" << proc + "rw\n" << false << "";
}

void tst_LinuxMemoryFigures::processesOutOfSight() {
    QFETCH(QString, pidNamespace);
    QFETCH(QString, mountInfo);
    QFETCH(bool, containerMarker);
    QFETCH(QString, outOfSight);
    const std::string link = pidNamespace.toStdString();
    const std::string mounts = mountInfo.toStdString();
    const auto why = ::processesOutOfSight(link, mounts, containerMarker);
    // An empty reason stands for all processes in sight.
    QCOMPARE(QString::fromLatin1(why.value_or("").data(), qsizetype(why.value_or("").size())),
             outOfSight);
}

// No widgets are built here, so no QApplication is needed.
QTEST_APPLESS_MAIN(tst_LinuxMemoryFigures)
#include "tst_linuxmemoryfigures.moc"
