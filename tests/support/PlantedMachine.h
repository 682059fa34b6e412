// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

/// A folder that stands for the machine's root in what the Linux memory services read: /proc
/// and /sys with the figures a test plants, an idle machine with no swap, no control group and
/// no memory guard until the test says otherwise. Files are rewritten in place, so that the
/// services' open files see each change.
class PlantedMachine {
public:
    PlantedMachine() {
        plant("proc/self/cgroup", "0::/\n");
        plant("proc/self/mountinfo", "22 1 0:21 / /proc rw,nosuid - proc proc rw\n");
        plant("proc/self/statm", "1000 100 50 10 0 200 0\n");
        plant("proc/self/oom_score_adj", "0\n");
        plant("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
        plant("proc/sys/vm/overcommit_memory", "0\n");
        plant("sys/kernel/mm/transparent_hugepage/enabled", "always [madvise] never\n");
        plant("sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "2097152\n");
        plantMemory(10000, 8000, 8000);
        plantPressure(0, 0);
        QDir(folder_.path()).mkpath("proc/self/ns");
        QFile::link("pid:[4026531836]", folder_.filePath("proc/self/ns/pid"));
    }

    std::string root() const { return folder_.path().toStdString(); }

    /// Writes `text` to the file at `path` below the root, in place.
    void plant(const QString& path, const QByteArray& text) {
        const QString file = folder_.filePath(path);
        QDir(folder_.path()).mkpath(QFileInfo(file).path());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(text), text.size());
    }

    /// What the file at `path` below the root holds now.
    QByteArray read(const QString& path) const {
        QFile in(folder_.filePath(path));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(unreadable)");
    }

    /// /proc/meminfo's figures, in MiB.
    void plantMemory(quint64 total, quint64 available, quint64 free) {
        const auto kB = [](quint64 mebibytes) { return QByteArray::number(mebibytes * 1024); };
        plant("proc/meminfo", "MemTotal: " + kB(total) + " kB\nMemFree: " + kB(free) +
                                  " kB\nMemAvailable: " + kB(available) +
                                  " kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"
                                  "CommitLimit: " +
                                  kB(total / 2) + " kB\nCommitted_AS: 0 kB\n");
    }

    /// /proc/zoneinfo with two CPUs' lists that together hold `mebibytes` of free pages, in a
    /// zone whose low watermark is `lowMiB`.
    void plantPerCpuLists(quint64 mebibytes, quint64 lowMiB = 0) {
        const auto pages = [](quint64 mebibytes) {
            return QByteArray::number(mebibytes * 1024 * 1024 / quint64(sysconf(_SC_PAGESIZE)));
        };
        const QByteArray count = pages(mebibytes / 2);
        plant("proc/zoneinfo", "Node 0, zone   Normal\n        low      " + pages(lowMiB) +
                                   "\n  pagesets\n    cpu: 0\n"
                                   "              count: " +
                                   count +
                                   "\n    cpu: 1\n"
                                   "              count: " +
                                   count + "\n");
    }

    /// The machine's PSI lines, or a group's where `file` names its memory.pressure; "full"
    /// and "some" alike, in percent.
    void plantPressure(double avg10, double avg60, const QString& file = "proc/pressure/memory") {
        plant(file, QStringLiteral("some avg10=%1 avg60=%2 avg300=0.00 total=0\n"
                                   "full avg10=%1 avg60=%2 avg300=0.00 total=0\n")
                        .arg(avg10, 0, 'f', 2)
                        .arg(avg60, 0, 'f', 2)
                        .toUtf8());
    }

    /// This process in the v2 group at `folder` (below sys/fs/cgroup), with no limit.
    void plantGroup(const QString& folder) {
        plant("proc/self/cgroup",
              "0::" + folder.mid(QString("sys/fs/cgroup").size()).toUtf8() + '\n');
        plant("proc/self/mountinfo",
              "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
              "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
        QDir(folder_.path()).mkpath(folder);
    }

    /// An executable file at `path` below the root.
    void plantProgram(const QString& path, const QByteArray& text) {
        plant(path, text);
        QFile::setPermissions(folder_.filePath(path),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    /// A process of that name running with that command line (arguments apart by NULs).
    void plantProcess(int pid, const QByteArray& name, const QByteArray& commandLine) {
        plant(QStringLiteral("proc/%1/comm").arg(pid), name + '\n');
        plant(QStringLiteral("proc/%1/cmdline").arg(pid), commandLine);
    }

private:
    QTemporaryDir folder_;
};
