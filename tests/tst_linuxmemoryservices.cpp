// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/mman.h>
#include <unistd.h>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Controls.h"
#include "LinuxMemoryServices.h"
#include "MemInfo.h"
#include "NothingFreeServices.h"
#include "PlantedMachine.h"
#include "ProcFile.h"
#include "frmTessik.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// The real services, with a look at the region's bytes before they are given back.
class InspectingServices final : public NothingFreeServices {
public:
    std::uintptr_t base = 0;
    std::uint64_t bytes = 0;
    bool regionHeldFill = false;

    void decommit(std::uintptr_t at, std::uint64_t size) override {
        base = at;
        bytes = size;
        regionHeldFill = holdsFill(reinterpret_cast<const unsigned char*>(at), size);
        NothingFreeServices::decommit(at, size);
    }

private:
    static bool holdsFill(const unsigned char* region, std::uint64_t size) {
        QByteArray pattern;
        for (int i = 0; i < 4096; ++i) {
            pattern.append(i % 2 == 0 ? '\x61' : '\x00');
        }
        for (std::uint64_t offset = 0; offset < size; offset += 4096) {
            if (std::memcmp(region + offset, pattern.constData(), 4096) != 0) {
                return false;
            }
        }
        return true;
    }
};

// What free(1) prints, in bytes: row "Mem:" or "Swap:", its columns from "total" on.
QList<quint64> freeColumns(const QByteArray& output, const char* row) {
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.value(0) == row) {
            QList<quint64> columns;
            for (qsizetype i = 1; i < words.size(); ++i) {
                columns << words[i].toULongLong();
            }
            return columns;
        }
    }
    return {};
}

QByteArray oomScoreAdj() {
    QFile file("/proc/self/oom_score_adj");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool writeOomScoreAdj(const QByteArray& value) {
    QFile file("/proc/self/oom_score_adj");
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.flush();
}

// How many pages of the range are in memory, by mincore.
quint64 residentPages(std::uintptr_t base, std::uint64_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(bytes / page);
    if (mincore(reinterpret_cast<void*>(base), bytes, resident.data()) != 0) {
        return ~0ull;
    }
    return std::ranges::count_if(resident, [](unsigned char flags) { return flags & 1; });
}

bool mapped(std::uintptr_t begin, std::uint64_t size) {
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly)) {
        return true;
    }
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> range = line.split(' ').value(0).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) < begin + size &&
            range[1].toULongLong(nullptr, 16) > begin) {
            return true;
        }
    }
    return false;
}

}  // namespace

class tst_LinuxMemoryServices : public QObject {
    Q_OBJECT

private slots:
    void sampleAgreesWithFree();
    void addressSpaceFigures();
    void granularityIsThePageSize();
    void attemptWritesEveryBlockThenUnmaps();
    void commitBeyondWhatTheMachineHasIsRefused();
    void requestBeyondTheAddressSpaceFailsToReserve();
    void killScoreRaisedOnlyWhileTheRegionIsHeld_data();
    void killScoreRaisedOnlyWhileTheRegionIsHeld();
    void decommitGivesThePagesBack();
    void readsLongProcFilesWhole();
    void nohangsOwnConfigurationSetsTheBudget();
    void pressureAtTheCommit_data();
    void pressureAtTheCommit();
    void takenAheadIsWhatTheRegionHolds_data();
    void takenAheadIsWhatTheRegionHolds();
    void aShortDipIsWaitedOut_data();
    void aShortDipIsWaitedOut();
    void perCpuListsCountOnlyWhileWriting_data();
    void perCpuListsCountOnlyWhileWriting();
    void killScorePutBackAsTheCommitFoundIt_data();
    void killScorePutBackAsTheCommitFoundIt();
    void hugePagesUnlessDiskSwapIsToTakeTheRegion_data();
    void hugePagesUnlessDiskSwapIsToTakeTheRegion();
};

void tst_LinuxMemoryServices::sampleAgreesWithFree() {
    LinuxMemoryServices services;
    QProcess free;
    free.start("free", {"-b"});
    QVERIFY(free.waitForFinished());
    const MemoryStatus status = services.memoryStatus();
    const QByteArray output = free.readAllStandardOutput();
    const QList<quint64> memory = freeColumns(output, "Mem:");  // total used free ... available
    const QList<quint64> swap = freeColumns(output, "Swap:");   // total used free
    QCOMPARE(memory.size(), 6);
    QCOMPARE(swap.size(), 3);

    QCOMPARE(status.dwTotalPhys, memory[0]);
    QCOMPARE(status.dwTotalPageFile, swap[0]);
    const qint64 tolerance = 64 * MiB;  // the machine lives on between the two reads
    QVERIFY(qAbs(qint64(status.dwAvailPhys) - qint64(memory[2])) < tolerance);
    QVERIFY(qAbs(qint64(status.dwAvailPageFile) - qint64(swap[2])) < tolerance);
    const double used = 100.0 * double(memory[0] - memory[5]) / double(memory[0]);
    QVERIFY2(qAbs(status.dwMemoryLoad - used) <= 1.0,
             qPrintable(QString("%1 vs %2").arg(status.dwMemoryLoad).arg(used)));
}

void tst_LinuxMemoryServices::addressSpaceFigures() {
    LinuxMemoryServices services;
    const MemoryStatus status = services.memoryStatus();
#if defined(__x86_64__)
    QCOMPARE(status.dwTotalVirtual, (quint64(1) << 47) - 4096);
#endif
    QFile statusFile("/proc/self/status");
    QVERIFY(statusFile.open(QIODevice::ReadOnly));
    quint64 vmSize = 0;
    for (const QByteArray& line : statusFile.readAll().split('\n')) {
        if (line.startsWith("VmSize:")) {
            vmSize = line.mid(7).simplified().split(' ').value(0).toULongLong() * 1024;
        }
    }
    QVERIFY(vmSize > 0);
    const qint64 unmapped = qint64(status.dwTotalVirtual - vmSize);
    QVERIFY(qAbs(qint64(status.dwAvailVirtual) - unmapped) < qint64(64 * MiB));
}

void tst_LinuxMemoryServices::granularityIsThePageSize() {
    LinuxMemoryServices services;
    QCOMPARE(services.systemInfo().dwAllocationGranularity, int(sysconf(_SC_PAGESIZE)));
}

void tst_LinuxMemoryServices::attemptWritesEveryBlockThenUnmaps() {
    InspectingServices services;
    frmTessik window(services);
    window.show();
    control<QLineEdit>(window, "txtMB")->setText("64");
    control<QPushButton>(window, "cbFree")->click();
    QVERIFY(control<QLabel>(window, "lblCantFree")->isHidden());
    QCOMPARE(services.bytes, 64 * MiB);
    QVERIFY(services.regionHeldFill);
    QVERIFY(!mapped(services.base, services.bytes));
}

void tst_LinuxMemoryServices::commitBeyondWhatTheMachineHasIsRefused() {
    LinuxMemoryServices services;
    const MemoryStatus status = services.memoryStatus();
    const std::uint64_t tooMuch = status.dwTotalPhys + status.dwTotalPageFile + 64 * MiB;
    const std::uintptr_t base = services.reserve(tooMuch);
    QVERIFY(base != 0);
    QVERIFY(!services.commit(base, tooMuch));
    services.release(base, tooMuch);
    QVERIFY(!mapped(base, tooMuch));

    const std::uintptr_t small = services.reserve(MiB);
    QVERIFY(services.commit(small, MiB));
    const char fill[] = "memory";
    services.write(small + MiB - sizeof fill, fill, sizeof fill);
    QCOMPARE(reinterpret_cast<const char*>(small + MiB - sizeof fill), fill);
    services.decommit(small, MiB);
    services.release(small, MiB);
}

void tst_LinuxMemoryServices::requestBeyondTheAddressSpaceFailsToReserve() {
    LinuxMemoryServices services;
    frmTessik window(services);
    control<QLineEdit>(window, "txtMB")->setText("2000000000");  // nearly 2 PiB
    control<QPushButton>(window, "cbFree")->click();
    QCOMPARE(control<QLabel>(window, "lblCantFree")->text(), QString("MEM_RESERVE failed"));
}

void tst_LinuxMemoryServices::killScoreRaisedOnlyWhileTheRegionIsHeld_data() {
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<bool>("roomLost");
    QTest::addColumn<QString>("shown");  // empty: the attempt went through
    QTest::addColumn<bool>("writes");

    QTest::newRow("went through") << "16" << false << "" << true;
    // Beyond 64 MiB, where the room is asked about whatever the clock says.
    QTest::newRow("room lost while writing") << "100" << true << "MEM_COMMIT failed" << true;
    QTest::newRow("beyond the machine") << "1000000" << false << "MEM_COMMIT failed" << false;
    QTest::newRow("beyond the address space")
        << "2000000000" << false << "MEM_RESERVE failed" << false;
    QTest::newRow("not a positive number")
        << "0" << false << "Not a valid positive number" << false;
}

void tst_LinuxMemoryServices::killScoreRaisedOnlyWhileTheRegionIsHeld() {
    QFETCH(QString, megabytes);
    QFETCH(bool, roomLost);
    QFETCH(QString, shown);
    QFETCH(bool, writes);
    // The real services, reading the score the kernel would go by while the region is written.
    class ScoreWatchingServices final : public NothingFreeServices {
    public:
        bool roomLost = false;
        QList<QByteArray> scoresWhileWriting;
        bool canStillBack(std::uint64_t bytes) override {
            return !roomLost && NothingFreeServices::canStillBack(bytes);
        }
        void write(std::uintptr_t to, const void* from, std::uint64_t bytes) override {
            if (scoresWhileWriting.isEmpty() || scoresWhileWriting.last() != oomScoreAdj()) {
                scoresWhileWriting << oomScoreAdj();
            }
            NothingFreeServices::write(to, from, bytes);
        }
    };
    const QByteArray start = "321";
    QVERIFY(writeOomScoreAdj(start));
    {
        ScoreWatchingServices services;
        services.roomLost = roomLost;
        frmTessik window(services);
        control<QLineEdit>(window, "txtMB")->setText(megabytes);
        control<QPushButton>(window, "cbFree")->click();
        const QLabel* message = control<QLabel>(window, "lblCantFree");
        QCOMPARE(message->isHidden() ? QString() : message->text(), shown);
        QCOMPARE(services.scoresWhileWriting,
                 writes ? QList<QByteArray>{"1000"} : QList<QByteArray>{});
        QCOMPARE(oomScoreAdj(), start);
    }
    QVERIFY(writeOomScoreAdj("0"));
}

void tst_LinuxMemoryServices::decommitGivesThePagesBack() {
    LinuxMemoryServices services;
    const std::uint64_t bytes = 8 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    QVERIFY(services.commit(base, bytes));
    const QByteArray fill(4096, 'a');
    for (std::uint64_t offset = 0; offset < bytes; offset += 4096) {
        services.write(base + offset, fill.constData(), 4096);
    }
    QCOMPARE(residentPages(base, bytes), bytes / 4096);
    services.decommit(base, bytes);
    QCOMPARE(residentPages(base, bytes), 0ull);
    services.release(base, bytes);
}

void tst_LinuxMemoryServices::readsLongProcFilesWhole() {
    // Thousands of mappings that cannot merge, since their protections alternate: a maps file
    // of hundreds of KiB, which the kernel hands out about a page per read.
    constexpr int count = 3000;
    const long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(
        mmap(nullptr, count * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(area != MAP_FAILED);
    for (int i = 0; i < count; i += 2) {
        QCOMPARE(mprotect(area + i * page, page, PROT_READ | PROT_WRITE), 0);
    }
    ProcFile maps("/proc/self/maps");
    const std::string_view text = maps.read();
    const std::string_view last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    QCOMPARE(text.back(), '\n');
    QVERIFY2(last.find("[vsyscall]") != std::string_view::npos, std::string(last).c_str());
    int ours = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
        const auto start = std::strtoull(text.data() + at + 1, nullptr, 16);
        ours += start >= reinterpret_cast<std::uintptr_t>(area) &&
                start < reinterpret_cast<std::uintptr_t>(area + count * page);
    }
    const auto first = std::strtoull(text.data(), nullptr, 16);
    ours += first >= reinterpret_cast<std::uintptr_t>(area) &&
            first < reinterpret_cast<std::uintptr_t>(area + count * page);
    QCOMPARE(ours, count);
    QVERIFY(text.size() > 100 * 1024);
    munmap(area, count * page);
}

void tst_LinuxMemoryServices::nohangsOwnConfigurationSetsTheBudget() {
    // A stand-in by name and arguments (the real nohang kills), given a file of its own whose
    // line lies far above nohang's defaults: 40% of memory.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto writeFile = [&folder](const char* name, const QByteArray& text) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    };
    writeFile("nohang-own.conf", "soft_threshold_min_mem = 40 %\nsoft_threshold_min_swap = 10 %\n");
    // It ends with the test, also should the test crash: a nohang left running would hold
    // every later budget at its 40%.
    writeFile("nohang",
              "#!/bin/sh\necho started\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
    QProcess nohang;
    nohang.start(folder.filePath("nohang"),
                 {"--monitor", "-c", folder.filePath("nohang-own.conf")});
    // Started is not enough: its command line is in place only once the shell runs.
    QVERIFY(nohang.waitForReadyRead());
    LinuxMemoryServices services;
    const MemoryRoom room = services.room();
    nohang.kill();
    nohang.waitForFinished();
    const MemInfo info = parseMemInfo(readWholeFile("/proc/meminfo"));
    // Its 40% line and the program's 2%, whatever swap there is; with its defaults, 5% and 2%.
    const std::uint64_t obtainable = info.memAvailable + room.diskSwapFree + 64 * MiB;
    const std::uint64_t lines = info.memTotal * 42 / 100;
    QVERIFY2(
        room.budget <= obtainable - std::min(lines, obtainable),
        qPrintable(QString("budget %1, available %2").arg(room.budget).arg(info.memAvailable)));
}

void tst_LinuxMemoryServices::pressureAtTheCommit_data() {
    QTest::addColumn<QString>("surroundings");
    QTest::addColumn<double>("avg10");
    QTest::addColumn<double>("avg60");
    QTest::addColumn<quint64>("freeMiB");  // what needs no reclaim
    QTest::addColumn<bool>("committed");

    // 256 MiB asked of 10,000 MiB, 8,000 MiB available: room enough, but 100 MiB free
    // means reclaim. systemd-oomd at its defaults acts at 60% for 30 s: the line is 40%.
    QTest::newRow("beside oomd, idle") << "oomd" << 0.0 << 0.0 << 100ull << true;
    QTest::newRow("beside oomd, past its line for 25 s")
        << "oomd" << 62.0 << 22.0 << 100ull << false;
    QTest::newRow("beside oomd, high over the last minute")
        << "oomd" << 20.0 << 45.0 << 100ull << false;
    QTest::newRow("beside oomd, high, but free memory enough")
        << "oomd" << 62.0 << 22.0 << 4000ull << true;
    // Free memory holds the ask but not the 200 MiB kept besides: the kernel reclaims for it.
    QTest::newRow("beside oomd, high, free memory short of the ask and its reserve")
        << "oomd" << 62.0 << 22.0 << 400ull << false;
    QTest::newRow("beside earlyoom, high: it has no pressure rule")
        << "earlyoom" << 62.0 << 45.0 << 100ull << true;
    // Where /proc hides the other processes, a host's oomd may be there unseen: 50% for 20 s
    // assumed, a line of 33%.
    // oomd watches the unit it manages, a user's service above the program's own group: its
    // pressure counts, however quiet the program's group.
    QTest::newRow("beside oomd, the user's service above past its line")
        << "oomd, the group above" << 62.0 << 22.0 << 100ull << false;
    QTest::newRow("beside oomd, the user's service above idle")
        << "oomd, the group above" << 0.0 << 0.0 << 100ull << true;
    // Its dump says it watches that service at 50%, below its default of 60%: the line is 33%.
    QTest::newRow("beside oomd, a unit's own limit below the default")
        << "oomd, its dump" << 36.0 << 10.0 << 100ull << false;
    QTest::newRow("beside oomd, below a unit's own limit")
        << "oomd, its dump" << 30.0 << 10.0 << 100ull << true;
    QTest::newRow("out of sight, high") << "hidepid" << 40.0 << 10.0 << 100ull << false;
    QTest::newRow("out of sight, low") << "hidepid" << 20.0 << 10.0 << 100ull << true;
}

// Pressure already high when "Go!" starts is met at the commit: the guard that acts on it
// would kill before the watch while writing had seen enough.
void tst_LinuxMemoryServices::pressureAtTheCommit() {
    QFETCH(QString, surroundings);
    QFETCH(double, avg10);
    QFETCH(double, avg60);
    QFETCH(quint64, freeMiB);
    QFETCH(bool, committed);
    PlantedMachine machine;
    machine.plantMemory(10000, 8000, freeMiB);
    machine.plantPressure(avg10, avg60);
    if (surroundings.startsWith("oomd")) {
        machine.plantProcess(4242, "systemd-oomd", QByteArray("/lib/systemd/systemd-oomd\0", 27));
    }
    if (surroundings == "oomd, the group above") {
        const QString service = "sys/fs/cgroup/user.slice/user-1000.slice/user@1000.service";
        machine.plantGroup(service + "/app.slice/memstatus.scope");
        machine.plantPressure(0, 0);
        machine.plantPressure(0, 0, service + "/app.slice/memstatus.scope/memory.pressure");
        machine.plantPressure(avg10, avg60, service + "/memory.pressure");
    } else if (surroundings == "oomd, its dump") {
        QFile dump(QFINDTESTDATA("fixtures/oomctl-dump.txt"));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        machine.plant("oomctl-dump.txt", dump.readAll());
        machine.plantProgram(
            "usr/bin/oomctl",
            "#!/bin/sh\n[ \"$1\" = dump ] && exec cat \"" +
                QFile::encodeName(QString::fromStdString(machine.root() + "/oomctl-dump.txt")) +
                "\"\n");
    } else if (surroundings == "oomd") {
    } else if (surroundings == "earlyoom") {
        machine.plantProcess(4242, "earlyoom", QByteArray("/usr/bin/earlyoom\0", 18));
    } else {
        machine.plant("proc/self/mountinfo",
                      "22 1 0:21 / /proc rw,nosuid - proc proc rw,hidepid=invisible\n");
    }
    LinuxMemoryServices services(machine.root());
    const std::uint64_t bytes = 256 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    QCOMPARE(services.commit(base, bytes), committed);
    if (committed) {
        services.decommit(base, bytes);
    }
    services.release(base, bytes);
}

void tst_LinuxMemoryServices::takenAheadIsWhatTheRegionHolds_data() {
    QTest::addColumn<quint64>("hugePage");
    // The huge page that a base page size makes: 4 KiB (x86-64, arm64), 16 KiB and 64 KiB
    // (arm64 kernels such as RHEL's).
    QTest::newRow("4 KiB pages") << quint64(2 * MiB);
    QTest::newRow("16 KiB pages") << quint64(32 * MiB);
    QTest::newRow("64 KiB pages") << quint64(512 * MiB);
}

// A committed region that nothing has written yet holds nothing ahead of the writes, however
// large a huge page the kernel could give: every byte still to write counts against the room.
void tst_LinuxMemoryServices::takenAheadIsWhatTheRegionHolds() {
    QFETCH(quint64, hugePage);
    PlantedMachine machine;
    machine.plant("sys/kernel/mm/transparent_hugepage/enabled", "[always] madvise never\n");
    machine.plant("sys/kernel/mm/transparent_hugepage/hpage_pmd_size",
                  QByteArray::number(hugePage) + '\n');
    LinuxMemoryServices services(machine.root());
    const std::uint64_t bytes = 64 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    QVERIFY(services.commit(base, bytes));
    // While writing, 10,000 MiB keeps 100 MiB for the system: 32 MiB of room is left.
    machine.plantMemory(10000, 132, 132);
    const bool beyond = services.canStillBack(48 * MiB);
    const bool within = services.canStillBack(30 * MiB);
    services.decommit(base, bytes);
    services.release(base, bytes);
    QVERIFY2(!beyond, "48 MiB to write with 32 MiB of room");
    QVERIFY(within);
}

void tst_LinuxMemoryServices::aShortDipIsWaitedOut_data() {
    QTest::addColumn<int>("looksInTheDip");
    QTest::addColumn<quint64>("writtenAheadMiB");  // of the unwritten part, by someone else
    QTest::addColumn<quint64>("unwrittenMiB");
    QTest::addColumn<bool>("canBack");

    // While writing, 10,000 MiB keeps 100 MiB for the system: 132 MiB available leaves 32.
    QTest::newRow("no dip") << 0 << 0ull << 30ull << true;
    QTest::newRow("a dip at one look") << 1 << 0ull << 30ull << true;
    QTest::newRow("a dip at two looks") << 2 << 0ull << 30ull << true;
    QTest::newRow("a dip that lasts through three looks") << 3 << 0ull << 30ull << false;
    QTest::newRow("beyond the room, nothing taken ahead") << 0 << 0ull << 34ull << false;
    QTest::newRow("beyond the room less what the kernel took ahead") << 0 << 2ull << 34ull << true;
}

// Free pages parked on the kernel's lists while it reclaims leave the figures for a moment:
// a shortage counts only when it lasts, and what the region already holds is not asked for
// twice.
void tst_LinuxMemoryServices::aShortDipIsWaitedOut() {
    QFETCH(int, looksInTheDip);
    QFETCH(quint64, writtenAheadMiB);
    QFETCH(quint64, unwrittenMiB);
    QFETCH(bool, canBack);
    PlantedMachine machine;
    int pauses = 0;
    LinuxMemoryServices services(machine.root(), [&] {
        if (++pauses >= looksInTheDip) {
            machine.plantMemory(10000, 132, 132);
        }
    });
    const std::uint64_t bytes = 64 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    QVERIFY(services.commit(base, bytes));
    const std::uintptr_t unwritten = base + bytes - unwrittenMiB * MiB;
    if (writtenAheadMiB > 0) {
        const std::vector<char> ahead(writtenAheadMiB * MiB, 1);
        services.write(unwritten, ahead.data(), ahead.size());
    }
    if (looksInTheDip > 0) {
        machine.plantMemory(10000, 40, 40);
    } else {
        machine.plantMemory(10000, 132, 132);
    }
    const bool backed = services.canStillBack(unwrittenMiB * MiB);
    services.decommit(base, bytes);
    services.release(base, bytes);
    QCOMPARE(backed, canBack);
    QCOMPARE(pauses, canBack ? looksInTheDip : 2);
}

void tst_LinuxMemoryServices::perCpuListsCountOnlyWhileWriting_data() {
    QTest::addColumn<bool>("writing");
    QTest::addColumn<quint64>("perCpuListsMiB");
    QTest::addColumn<quint64>("lowWatermarkMiB");
    QTest::addColumn<quint64>("restMiB");  // what is left to write
    QTest::addColumn<bool>("backed");

    // 10,000 MiB of memory, 40 MiB available through every look. A commit of 64 MiB keeps
    // 200 MiB for the system; the writes keep 100 MiB, and count the lists up to as much, or
    // up to the zones' low watermarks where those are more.
    QTest::newRow("a commit, empty lists") << false << 0ull << 0ull << 64ull << false;
    QTest::newRow("a commit does without the lists") << false << 300ull << 200ull << 64ull << false;
    QTest::newRow("writing, empty lists") << true << 0ull << 0ull << 30ull << false;
    QTest::newRow("writing, the lists make up the shortage")
        << true << 96ull << 0ull << 30ull << true;
    QTest::newRow("writing, the lists fall short too") << true << 80ull << 0ull << 30ull << false;
    // As kernel 6.18 tunes them on a machine of many CPUs.
    QTest::newRow("writing, GiBs on the lists count for 1% of memory")
        << true << 3000ull << 0ull << 500ull << false;
    // As huge pages raise the watermarks, which the kernel sizes its lists from by default.
    QTest::newRow("writing, the lists count up to the low watermark")
        << true << 300ull << 200ull << 100ull << true;
    QTest::newRow("writing, no further than the low watermark")
        << true << 3000ull << 200ull << 150ull << false;
}

// Reclaim parks free pages on the per-CPU lists, where MemAvailable does not see them: the
// writes may count on them, an offer does not.
void tst_LinuxMemoryServices::perCpuListsCountOnlyWhileWriting() {
    QFETCH(bool, writing);
    QFETCH(quint64, perCpuListsMiB);
    QFETCH(quint64, lowWatermarkMiB);
    QFETCH(quint64, restMiB);
    QFETCH(bool, backed);
    PlantedMachine machine;
    machine.plantPerCpuLists(perCpuListsMiB, lowWatermarkMiB);
    LinuxMemoryServices services(machine.root(), [] {});
    const std::uint64_t bytes = std::max<quint64>(restMiB, 64) * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    bool answer = false;
    if (writing) {
        QVERIFY(services.commit(base, bytes));
        machine.plantMemory(10000, 40, 40);
        answer = services.canStillBack(restMiB * MiB);
        services.decommit(base, bytes);
    } else {
        machine.plantMemory(10000, 40, 40);
        answer = services.commit(base, bytes);
        if (answer) {
            services.decommit(base, bytes);
        }
    }
    services.release(base, bytes);
    QCOMPARE(answer, backed);
}

void tst_LinuxMemoryServices::killScorePutBackAsTheCommitFoundIt_data() {
    QTest::addColumn<QByteArray>("atStart");
    QTest::addColumn<QByteArray>("atCommit");
    QTest::addColumn<QByteArray>("whileHeld");

    QTest::newRow("as the commit found it")
        << QByteArray("0\n") << QByteArray("500\n") << QByteArray("1000");
    // What cannot be put back is not raised.
    QTest::newRow("unreadable: left alone") << QByteArray() << QByteArray() << QByteArray();
}

// The score the kernel kills by is raised while the region is held and put back as it was
// at the commit, even where it changed since the start or could not be read.
void tst_LinuxMemoryServices::killScorePutBackAsTheCommitFoundIt() {
    QFETCH(QByteArray, atStart);
    QFETCH(QByteArray, atCommit);
    QFETCH(QByteArray, whileHeld);
    PlantedMachine machine;
    const QString score = "proc/self/oom_score_adj";
    machine.plant(score, atStart);
    LinuxMemoryServices services(machine.root(), [] {});
    const std::uint64_t bytes = 16 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    machine.plant(score, atCommit);
    QVERIFY(services.commit(base, bytes));
    const QByteArray held = machine.read(score);
    services.decommit(base, bytes);
    services.release(base, bytes);
    QCOMPARE(held, whileHeld);
    QCOMPARE(machine.read(score), atCommit);
}

void tst_LinuxMemoryServices::hugePagesUnlessDiskSwapIsToTakeTheRegion_data() {
    QTest::addColumn<QByteArray>("swaps");
    QTest::addColumn<quint64>("availableMiB");
    QTest::addColumn<bool>("hugePages");

    const QByteArray header = "Filename\tType\tSize\tUsed\tPriority\n";
    const QByteArray disk = header + "/dev/vdb\tpartition\t1048572\t0\t-2\n";
    const QByteArray fullDisk = header + "/dev/vdb\tpartition\t1048572\t1048572\t-2\n";
    const QByteArray zram = header + "/dev/zram0\tpartition\t1048572\t0\t100\n";
    // 64 MiB asked.
    QTest::newRow("no swap") << header << 32ull << true;
    QTest::newRow("disk swap, memory enough") << disk << 128ull << true;
    QTest::newRow("disk swap to take the rest") << disk << 32ull << false;
    QTest::newRow("disk swap full") << fullDisk << 32ull << true;
    QTest::newRow("swap in memory") << zram << 32ull << true;
}

// Huge pages make the writes fast, but where disk swap is to take part of the region they pile
// up in memory on their way out.
void tst_LinuxMemoryServices::hugePagesUnlessDiskSwapIsToTakeTheRegion() {
    QFETCH(QByteArray, swaps);
    QFETCH(quint64, availableMiB);
    QFETCH(bool, hugePages);
    PlantedMachine machine;
    machine.plant("proc/swaps", swaps);
    machine.plantMemory(10000, availableMiB, availableMiB);
    LinuxMemoryServices services(machine.root());
    const std::uint64_t bytes = 64 * MiB;
    const std::uintptr_t base = services.reserve(bytes);
    QVERIFY(base != 0);
    // The mapping's flags in the kernel's own words: "hg" is MADV_HUGEPAGE, "nh" MADV_NOHUGEPAGE.
    QFile smaps("/proc/self/smaps");
    QVERIFY(smaps.open(QIODevice::ReadOnly));
    QByteArray flags;
    bool inRegion = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QByteArray first = line.left(line.indexOf(' '));
        const qsizetype dash = first.indexOf('-');
        if (dash > 0 && !first.endsWith(':')) {
            // "start-end perms offset device inode path": the mapping that holds the region.
            const quint64 from = first.left(dash).toULongLong(nullptr, 16);
            const quint64 to = first.mid(dash + 1).toULongLong(nullptr, 16);
            inRegion = from <= base && base < to;
        } else if (inRegion && line.startsWith("VmFlags:")) {
            flags = line;
        }
    }
    services.release(base, bytes);
    QVERIFY2(!flags.isEmpty(), "the region is not in smaps");
    // Small pages asked for outright: under "always", Debian's default, merely not asking for
    // huge ones still gives them.
    QCOMPARE(flags.contains(" hg"), hugePages);
    QCOMPARE(flags.contains(" nh"), !hugePages);
}

QTEST_MAIN(tst_LinuxMemoryServices)
#include "tst_linuxmemoryservices.moc"
