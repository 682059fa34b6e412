// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "CommitBudget.h"
#include "MemInfo.h"
#include "MemoryControlGroup.h"
#include "SwapRoom.h"

using Room = std::optional<std::uint64_t>;
Q_DECLARE_METATYPE(Room)

namespace {

constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 GiB = 1024 * MiB;

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

class tst_LinuxMemoryFigures : public QObject {
    Q_OBJECT

private slots:
    void parsesMeminfo();
    void meminfoWithMissingAndMalformedFields();
    void commitBudget_data();
    void commitBudget();
    void diskSwapFree_data();
    void diskSwapFree();
    void zswapPoolLimit_data();
    void zswapPoolLimit();
    void findsMemoryControlGroups_data();
    void findsMemoryControlGroups();
    void groupRoomIsTightestOfGroupAndAncestors_data();
    void groupRoomIsTightestOfGroupAndAncestors();
};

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

void tst_LinuxMemoryFigures::meminfoWithMissingAndMalformedFields() {
    // "MemFreeze" must not be read as MemFree, nor "SwapCached" as anything.
    const MemInfo info = parseMemInfo(
        "MemFreeze:  5 kB\nMemTotal: x kB\nSwapCached: 9 kB\nno colon here\nMemFree: 3 kB");
    QCOMPARE(info.memTotal, 0ull);
    QCOMPARE(info.memFree, 3ull * 1024);
    QCOMPARE(info.memAvailable, 0ull);
    QCOMPARE(info.swapFree, 0ull);
}

void tst_LinuxMemoryFigures::commitBudget_data() {
    QTest::addColumn<quint64>("available");
    QTest::addColumn<quint64>("diskSwapFree");
    QTest::addColumn<int>("zswapPercent");  // -1: zswap off
    QTest::addColumn<quint64>("zswapPool");
    QTest::addColumn<Room>("groupRoom");
    QTest::addColumn<quint64>("budget");

    // 10,000 MiB of memory keeps 2%, 200 MiB, for the rest of the system; zswap's pool may
    // take 20% of it, 2,000 MiB.
    const quint64 reserve = 200 * MiB;
    const Room none;
    QTest::newRow("memory alone") << 4 * GiB << 0ull << -1 << 0ull << none << 4 * GiB - reserve;
    QTest::newRow("free disk swap counts")
        << 4 * GiB << GiB << -1 << 0ull << none << 5 * GiB - reserve;
    QTest::newRow("group tighter") << 4 * GiB << 0ull << -1 << 0ull << Room(256 * MiB) << 256 * MiB;
    QTest::newRow("machine tighter") << GiB << 0ull << -1 << 0ull << Room(8 * GiB) << GiB - reserve;
    QTest::newRow("group used up") << 4 * GiB << 0ull << -1 << 0ull << Room(0) << 0ull;
    QTest::newRow("less than the reserve") << 100 * MiB << 0ull << -1 << 0ull << none << 0ull;
    QTest::newRow("zswap's empty pool takes its limit off the swap")
        << 4000 * MiB << 3000 * MiB << 20 << 0ull << none << (4000 + 1000 - 200) * MiB;
    QTest::newRow("zswap's pool partly full")
        << 4000 * MiB << 3000 * MiB << 20 << 1500 * MiB << none << (4000 + 2500 - 200) * MiB;
    QTest::newRow("zswap's pool could take all the swap")
        << 4000 * MiB << 1000 * MiB << 20 << 0ull << none << (4000 - 200) * MiB;
    QTest::newRow("zswap's pool beyond its limit")
        << 4000 * MiB << 3000 * MiB << 20 << 2500 * MiB << none << (4000 + 3000 - 200) * MiB;
    QTest::newRow("zswap without disk swap")
        << 4000 * MiB << 0ull << 20 << 0ull << none << (4000 - 200) * MiB;
}

void tst_LinuxMemoryFigures::commitBudget() {
    QFETCH(quint64, available);
    QFETCH(quint64, diskSwapFree);
    QFETCH(int, zswapPercent);
    QFETCH(quint64, zswapPool);
    QFETCH(Room, groupRoom);
    QFETCH(quint64, budget);
    const MemInfo info{.memTotal = 10000 * MiB, .memAvailable = available, .zswap = zswapPool};
    SwapRoom swap{.diskFree = diskSwapFree, .zswapMaxPoolPercent = std::nullopt};
    if (zswapPercent >= 0) {
        swap.zswapMaxPoolPercent = zswapPercent;
    }
    QCOMPARE(::commitBudget(info, swap, groupRoom, {}), budget);
}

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
    QCOMPARE(::diskSwapFree({text.constData(), std::size_t(text.size())}), free);
}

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

void tst_LinuxMemoryFigures::groupRoomIsTightestOfGroupAndAncestors_data() {
    QTest::addColumn<bool>("unified");
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<Room>("room");

    QTest::newRow("v2 group limited")
        << true << QStringList{"a/b/memory.max=268435456", "a/b/memory.current=16777216"}
        << Room(240 * MiB);
    QTest::newRow("v2 unlimited everywhere")
        << true << QStringList{"a/b/memory.max=max", "a/memory.max=max", "a/b/memory.current=5"}
        << Room();
    QTest::newRow("v2 ancestor tighter")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=0",
                       "a/memory.max=134217728", "a/memory.current=33554432"}
        << Room(96 * MiB);
    QTest::newRow("v2 over its limit has no room")
        << true << QStringList{"a/b/memory.max=1048576", "a/b/memory.current=2097152"} << Room(0);
    QTest::newRow("v1 unlimited reads as a huge number")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=9223372036854771712",
                       "a/b/memory.usage_in_bytes=4096"}
        << Room();
    QTest::newRow("v1 limited") << false
                                << QStringList{"a/b/memory.limit_in_bytes=268435456",
                                               "a/b/memory.usage_in_bytes=0"}
                                << Room(256 * MiB);
    QTest::newRow("no limit files") << true << QStringList{"a/b/cgroup.procs=1"} << Room();
}

void tst_LinuxMemoryFigures::groupRoomIsTightestOfGroupAndAncestors() {
    QFETCH(bool, unified);
    QFETCH(QStringList, files);
    QFETCH(Room, room);
    QTemporaryDir mount;
    QVERIFY(mount.isValid());
    for (const QString& file : files) {
        const QStringList pathAndText = file.split('=');
        writeFile(mount.filePath(pathAndText[0]), pathAndText[1].toLatin1() + "\n");
    }
    const MemoryControlGroup group{mount.path().toStdString(), mount.filePath("a/b").toStdString(),
                                   unified};
    QCOMPARE(memoryGroupRoom({group}), room);
}

QTEST_APPLESS_MAIN(tst_LinuxMemoryFigures)
#include "tst_linuxmemoryfigures.moc"
