// SPDX-License-Identifier: GPL-3.0-or-later
// This process's memory control groups: found, their room and swap room, and the cache that groups
// beside protect.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "MemoryControlGroup.h"

// Checks how this process's memory control groups are found and measured. findMemoryControlGroups
// joins /proc/self/cgroup with mountinfo into v1 or v2 folders. tightestMemoryGroup and
// tightestGroupSwapRoom walk a group and its ancestors up to the mount, read the limit, usage and
// memory.stat files, and report the room of the tightest group along with the setting that decided
// it. protectedGroupsBeside and protectedCache count the clean cache that other groups shield with
// memory.min or memory.low. The measuring slots lay out a cgroup tree of files in a temporary
// folder.
class tst_MemoryControlGroup : public QObject {
    Q_OBJECT

private slots:
    void findsMemoryControlGroups_data();
    void findsMemoryControlGroups();
    void groupRoomIsTightestOfGroupAndAncestors_data();
    void groupRoomIsTightestOfGroupAndAncestors();
    void groupSwapRoom_data();
    void groupSwapRoom();
    void protectedCacheOfGroupsBeside_data();
    void protectedCacheOfGroupsBeside();
};

// Each row pairs /proc/self/cgroup lines with mountinfo lines. A v1 group needs a cgroup mount
// whose options name memory, and a v2 group needs the 0:: line and a cgroup2 mount.
void tst_MemoryControlGroup::findsMemoryControlGroups_data() {
    QTest::addColumn<QString>("procSelfCgroup");
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<QStringList>("folders");  // "v1:" or "v2:" and the folder

    // The cpu mount and the 1:cpu:/ line must be ignored; only the memory controller and the
    // unified hierarchy give folders. In the expected list the v1 folder comes before the v2 one.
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
    // The mount's root, /docker/abc, equals the group path, so nothing is appended and the folder
    // is the mount point itself.
    QTest::newRow("container whose group is the mount's root")
        << "0::/docker/abc\n"
        << "29 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"
        << QStringList{"v2:/sys/fs/cgroup"};
    // The root /docker/abc is cut from the front of /docker/abc/job, leaving /job to go after the
    // mount point. The option list cpu,memory still matches the memory controller.
    QTest::newRow("mount root above the group")
        << "5:memory,cpu:/docker/abc/job\n"
        << "29 23 0:26 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,cpu,memory\n"
        << QStringList{"v1:/sys/fs/cgroup/memory/job"};
    // /other does not lie under the mount root /docker/abc, so no folder can name it and the
    // result is empty.
    QTest::newRow("group outside the mount") << "0::/other\n"
                                             << "29 23 0:26 /docker/abc /sys/fs/cgroup ro - "
                                                "cgroup2 cgroup2 rw\n"
                                             << QStringList{};
    QTest::newRow("no memory controller mounted")
        << "4:memory:/jobs/a\n"
        << "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        << QStringList{};
}

void tst_MemoryControlGroup::findsMemoryControlGroups() {
    QFETCH(QString, procSelfCgroup);
    QFETCH(QString, mountInfo);
    QFETCH(QStringList, folders);
    const std::string cgroup = procSelfCgroup.toStdString();
    const std::string mounts = mountInfo.toStdString();
    QStringList found;
    for (const MemoryControlGroup& group : findMemoryControlGroups(cgroup, mounts)) {
        // Tagging each folder with its version lets one list comparison check the folder, the
        // version and the order.
        found << QString(group.unified ? "v2:" : "v1:") + QString::fromStdString(group.folder);
    }
    QCOMPARE(found, folders);
}

// Each row lays out files for group a/b and its parent a. room is the bytes the tightest group has
// left, or an empty Room when no limit is found. setting names the limit file that decided it.
void tst_MemoryControlGroup::groupRoomIsTightestOfGroupAndAncestors_data() {
    QTest::addColumn<bool>("unified");
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<Room>("room");
    QTest::addColumn<QString>("setting");  // the file whose limit holds the room

    // A 256 MiB limit less 16 MiB in use leaves 240 MiB.
    QTest::newRow("v2 group limited")
        << true << QStringList{"a/b/memory.max=268435456", "a/b/memory.current=16777216"}
        << Room(240 * MiB) << QString("memory.max");
    QTest::newRow("v2 unlimited everywhere")
        << true << QStringList{"a/b/memory.max=max", "a/memory.max=max", "a/b/memory.current=5"}
        << Room() << QString("");
    // The child has 1 GiB free and the parent 128 − 32 = 96 MiB, so the parent wins. The next row
    // weighs a reserve: the parent keeps 3277 − 1310 ≈ 1967 MiB against the child's 3174 − 82 ≈
    // 3092 MiB. The parent is chosen, yet its room is reported as 3277 MiB, without the reserve.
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
    // Using 2 MiB over a 1 MiB limit gives Room(0), not a wrapped huge number.
    QTest::newRow("v2 over its limit has no room")
        << true << QStringList{"a/b/memory.max=1048576", "a/b/memory.current=2097152"} << Room(0)
        << QString("memory.max");
    // This v1 value is read as no limit, so the row expects an empty Room and no setting.
    QTest::newRow("v1 unlimited reads as a huge number")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=9223372036854771712",
                       "a/b/memory.usage_in_bytes=4096"}
        << Room() << QString("");
    QTest::newRow("v1 limited") << false
                                << QStringList{"a/b/memory.limit_in_bytes=268435456",
                                               "a/b/memory.usage_in_bytes=0"}
                                << Room(256 * MiB) << QString("memory.limit_in_bytes");
    // With no limit file there is nothing to measure, so the result is empty rather than zero.
    QTest::newRow("no limit files")
        << true << QStringList{"a/b/cgroup.procs=1"} << Room() << QString("");

    // The group's clean page cache that no program maps is room: the kernel drops it at once.
    QTest::newRow("v2 clean cache is room")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=1006632960",
                       "a/b/memory.stat=anon 134217728|file 872415232|file_mapped 0|"
                       "file_dirty 0|file_writeback 0|shmem 0"}
        << Room(896 * MiB) << QString("memory.max");
    // Of the 832 MiB of file cache, 16 mapped, 32 dirty, 8 under writeback and 64 shared are taken
    // off. That leaves 712 MiB to add to the 64 MiB below the limit, 776 MiB in all. In the
    // previous row, all 832 MiB is clean, which gives 896 MiB.
    QTest::newRow("v2 dirty, under writeback, mapped and shared memory are not")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=1006632960",
                       "a/b/memory.stat=anon 134217728|file 872415232|file_mapped 16777216|"
                       "file_dirty 33554432|file_writeback 8388608|shmem 67108864"}
        << Room((1024 - 960 + 832 - 16 - 32 - 8 - 64) * MiB) << QString("memory.max");
    // 1 MiB of file less 2 MiB of shmem would go below zero, so the cache counts as 0, leaving the
    // plain 1024 − 512 = 512 MiB.
    QTest::newRow("v2 more kept than cached counts no cache")
        << true
        << QStringList{"a/b/memory.max=1073741824", "a/b/memory.current=536870912",
                       "a/b/memory.stat=file 1048576|shmem 2097152"}
        << Room(512 * MiB) << QString("memory.max");
    // memory.max is max, so memory.high's 256 MiB is the only limit: 256 − 16 = 240 MiB.
    QTest::newRow("v2 memory.high is a limit")
        << true
        << QStringList{"a/b/memory.max=max", "a/b/memory.high=268435456",
                       "a/b/memory.current=16777216"}
        << Room(240 * MiB) << QString("memory.high");
    // memory.max's 128 MiB is below memory.high's 256 MiB, so it decides both the room and the
    // setting.
    QTest::newRow("v2 the lower of memory.high and memory.max")
        << true
        << QStringList{"a/b/memory.max=134217728", "a/b/memory.high=268435456",
                       "a/b/memory.current=0"}
        << Room(128 * MiB) << QString("memory.max");
    // a/b has no limit. a is full at 1 GiB, and only a's own memory.stat, 512 MiB of file, becomes
    // room.
    QTest::newRow("v2 ancestor's cache counts for the ancestor")
        << true
        << QStringList{"a/b/memory.max=max", "a/memory.max=1073741824",
                       "a/memory.current=1073741824", "a/memory.stat=file 536870912"}
        << Room(512 * MiB) << QString("memory.max");
    // A 6144 MiB limit less 4352 MiB used leaves 1792 MiB. Adding total_inactive_file (3 GiB) and
    // total_active_file (1 GiB) gives 5888 MiB, so the one-byte inactive_file and active_file are
    // not what is read.
    QTest::newRow("v1 clean cache is room")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=6442450944",
                       "a/b/memory.usage_in_bytes=4563402752",
                       "a/b/memory.stat=cache 4294967296|total_inactive_file 3221225472|"
                       "total_active_file 1073741824|total_dirty 0|total_writeback 0|"
                       "total_mapped_file 0|inactive_file 1|active_file 1"}
        << Room(5 * GiB + 768 * MiB) << QString("memory.limit_in_bytes");
    // Usage equals the limit, so all the room is cache: 512 MiB of total file less 64 dirty and
    // 128 mapped leaves 320 MiB.
    QTest::newRow("v1 dirty and mapped are not")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=1073741824",
                       "a/b/memory.stat=total_inactive_file 268435456|total_active_file 268435456|"
                       "total_dirty 67108864|total_writeback 0|total_mapped_file 134217728"}
        << Room(320 * MiB) << QString("memory.limit_in_bytes");
    // 512 MiB of file less 128 MiB under writeback leaves 384 MiB.
    QTest::newRow("v1 under writeback is not")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=1073741824",
                       "a/b/memory.stat=total_inactive_file 268435456|total_active_file 268435456|"
                       "total_dirty 0|total_writeback 134217728|total_mapped_file 0"}
        << Room(384 * MiB) << QString("memory.limit_in_bytes");
    // Memory alone has 1024 − 256 = 768 MiB, but memory plus swap has 1024 − 768 = 256 MiB, so the
    // memsw file decides.
    QTest::newRow("v1 memory and swap together, tighter")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=268435456",
                       "a/b/memory.memsw.limit_in_bytes=1073741824",
                       "a/b/memory.memsw.usage_in_bytes=805306368"}
        << Room(256 * MiB) << QString("memory.memsw.limit_in_bytes");
    // The huge memsw limit is read as no limit, so memory's own 768 MiB stands.
    QTest::newRow("v1 memory and swap unlimited")
        << false
        << QStringList{"a/b/memory.limit_in_bytes=1073741824",
                       "a/b/memory.usage_in_bytes=268435456",
                       "a/b/memory.memsw.limit_in_bytes=9223372036854771712",
                       "a/b/memory.memsw.usage_in_bytes=805306368"}
        << Room(768 * MiB) << QString("memory.limit_in_bytes");
}

void tst_MemoryControlGroup::groupRoomIsTightestOfGroupAndAncestors() {
    QFETCH(bool, unified);
    QFETCH(QStringList, files);
    QFETCH(Room, room);
    QFETCH(QString, setting);
    // The temporary folder serves as the mount point, with the row's files written below it.
    QTemporaryDir mount;
    QVERIFY(mount.isValid());
    writeFiles(mount, files);
    // The group's folder is a/b below the mount, so its one ancestor inside the mount is a. The
    // ancestor rows show that both are read.
    const MemoryControlGroup group{mount.path().toStdString(), mount.filePath("a/b").toStdString(),
                                   unified};
    const auto tightest = tightestMemoryGroup({group});
    // A missing result maps to an empty optional, so rows expecting Room() pass only when
    // tightestMemoryGroup finds no limit.
    QCOMPARE(tightest ? std::optional(tightest->room) : std::nullopt, room);
    // With no result, the setting is an empty view, which matches the rows' empty strings.
    const std::string_view found = tightest ? tightest->setting : std::string_view();
    QCOMPARE(QString::fromLatin1(found.data(), qsizetype(found.size())), setting);
}

// Only v2 swap files are used here, memory.swap.max and memory.swap.current, for a/b and its
// parent a.
void tst_MemoryControlGroup::groupSwapRoom_data() {
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<Room>("swapRoom");

    QTest::newRow("no swap limit") << QStringList{"a/b/memory.swap.max=max"} << Room();
    // A limit of 0 gives Room(0), which is distinct from the empty Room of no limit. A group that
    // may not swap therefore reads as having no swap room.
    QTest::newRow("a group that may not swap (Kubernetes' default)")
        << QStringList{"a/b/memory.swap.max=0", "a/b/memory.swap.current=0"} << Room(0);
    // 256 MiB less the 64 MiB already swapped leaves 192 MiB.
    QTest::newRow("its limit less what it has in swap")
        << QStringList{"a/b/memory.swap.max=268435456", "a/b/memory.swap.current=67108864"}
        << Room(192 * MiB);
    // a/b is unlimited, so its parent's 128 MiB limit, with nothing swapped, decides.
    QTest::newRow("an ancestor's limit")
        << QStringList{"a/b/memory.swap.max=max", "a/memory.swap.max=134217728",
                       "a/memory.swap.current=0"}
        << Room(128 * MiB);
    // 8 KiB swapped against a 4 KiB limit clamps to 0.
    QTest::newRow("beyond its limit")
        << QStringList{"a/b/memory.swap.max=4096", "a/b/memory.swap.current=8192"} << Room(0);
}

void tst_MemoryControlGroup::groupSwapRoom() {
    QFETCH(QStringList, files);
    QFETCH(Room, swapRoom);
    QTemporaryDir mount;
    writeFiles(mount, files);
    const MemoryControlGroup group{mount.path().toStdString(), mount.filePath("a/b").toStdString(),
                                   true};
    QCOMPARE(tightestGroupSwapRoom({group}), swapRoom);
}

// Each row names this process's group and lays out files for the groups around it. protectedCache
// is the bytes of clean, unmapped cache that other groups hold under memory.min or memory.low.
void tst_MemoryControlGroup::protectedCacheOfGroupsBeside_data() {
    QTest::addColumn<QString>("ownGroup");   // below the mount
    QTest::addColumn<QStringList>("files");  // path below the mount = content
    QTest::addColumn<quint64>("protectedCache");

    // 512 MiB of file cache with none of it mapped, dirty, under writeback or shared, so all of it
    // is clean.
    const QString cache512 = "file 536870912|file_mapped 0|file_dirty 0|file_writeback 0|shmem 0";
    // a/c's 1 GiB protection exceeds its 512 MiB cache, so only the cache counts. a/b's own zero
    // makes no difference.
    QTest::newRow("a sibling's memory.min over its cache")
        << "a/b"
        << QStringList{"a/b/memory.min=0", "a/c/memory.min=1073741824",
                       "a/c/memory.stat=" + cache512}
        << 512 * MiB;
    // A protection of 128 MiB covers only that much of the 512 MiB cache.
    QTest::newRow("memory.min below its cache protects that much")
        << "a/b"
        << QStringList{"a/c/memory.min=134217728", "a/c/memory.low=0",
                       "a/c/memory.stat=" + cache512}
        << 128 * MiB;
    // memory.low's 256 MiB beats memory.min's 64 MiB and stays under the 512 MiB cache.
    QTest::newRow("memory.low counts too, the higher of the two")
        << "a/b"
        << QStringList{"a/c/memory.min=67108864", "a/c/memory.low=268435456",
                       "a/c/memory.stat=" + cache512}
        << 256 * MiB;
    QTest::newRow("max protects all its cache")
        << "a/b" << QStringList{"a/c/memory.min=max", "a/c/memory.stat=" + cache512} << 512 * MiB;
    // The clean cache is 512 − 128 mapped = 384 MiB, and max protects all of it.
    QTest::newRow("dirty and mapped cache is no room anyway")
        << "a/b"
        << QStringList{"a/c/memory.min=max",
                       "a/c/memory.stat=file 536870912|file_mapped 134217728|file_dirty 0|"
                       "file_writeback 0|shmem 0"}
        << 384 * MiB;
    // x is a sibling of a, the parent of a/b, so x's protected cache counts.
    QTest::newRow("an ancestor's sibling")
        << "a/b" << QStringList{"a/b/memory.min=0", "x/memory.low=max", "x/memory.stat=" + cache512}
        << 512 * MiB;
    // a/b is the group itself and a is its ancestor, so their full protection adds nothing.
    QTest::newRow("its own and its ancestors' protection is no one else's")
        << "a/b"
        << QStringList{"a/b/memory.min=max", "a/b/memory.stat=" + cache512, "a/memory.min=max",
                       "a/memory.stat=" + cache512}
        << 0ull;
    QTest::newRow("unprotected siblings")
        << "a/b"
        << QStringList{"a/c/memory.min=0", "a/c/memory.low=0", "a/c/memory.stat=" + cache512}
        << 0ull;
    // An empty own group puts the process at the mount root, so c, a child of the root, is another
    // group.
    QTest::newRow("in the root group, every group is another")
        << "" << QStringList{"c/memory.min=max", "c/memory.stat=" + cache512} << 512 * MiB;
}

void tst_MemoryControlGroup::protectedCacheOfGroupsBeside() {
    QFETCH(QString, ownGroup);
    QFETCH(QStringList, files);
    QFETCH(quint64, protectedCache);
    QTemporaryDir mount;
    writeFiles(mount, files);
    const QString folder = ownGroup.isEmpty() ? mount.path() : mount.filePath(ownGroup);
    // Some rows write no file under the own group, so its folder is created here.
    QDir().mkpath(folder);
    const MemoryControlGroup group{mount.path().toStdString(), folder.toStdString(), true};
    // The leading :: reaches the free function protectedCache, which the fetched local variable of
    // the same name hides.
    QCOMPARE(::protectedCache(protectedGroupsBeside({group})), protectedCache);
}

QTEST_APPLESS_MAIN(tst_MemoryControlGroup)
#include "tst_memorycontrolgroup.moc"
