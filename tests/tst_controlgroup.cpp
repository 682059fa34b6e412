// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "MemoryControlGroup.h"
#include "ProcFile.h"

namespace {

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    // True only if the open, the whole write and the flush all succeed. The flush pushes Qt's
    // buffer to the file at once, so a value the kernel refuses shows up here as false.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

// "oom_kill N" from the group's event counts: how many of its processes the kernel killed.
int oomKills(const QString& eventsFile) {
    QFile file(eventsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        // -1, like a file with no oom_kill line, can never equal 0, so an unreadable count fails
        // the test.
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("oom_kill ")) {
            // mid(9) skips the nine characters of "oom_kill " and leaves the number.
            return line.mid(9).toInt();
        }
    }
    return -1;
}

}  // namespace

/// An attempt inside a memory-limited control group must fail its commit rather than wake the
/// out-of-memory killer.
class tst_ControlGroup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void attemptInLimitedGroup_data();
    void attemptInLimitedGroup();

private:
    MemoryControlGroup parent_;
    QString folder_;
};

void tst_ControlGroup::initTestCase() {
    // Without root the whole test case is skipped and no row runs.
    if (geteuid() != 0) {
        QSKIP("making a control group needs root");
    }
    const auto groups = findMemoryControlGroups(readWholeFile("/proc/self/cgroup"),
                                                readWholeFile("/proc/self/mountinfo"));
    // Each group that qualifies overwrites parent_, so the last one in the list is used.
    for (const MemoryControlGroup& group : groups) {
        // A v2 group offers the controller to its children only where it is enabled.
        if (group.unified && !QFile::exists(QString::fromStdString(group.folder) + "/memory.max")) {
            continue;
        }
        parent_ = group;
    }
    // An empty folder means no group qualified.
    if (parent_.folder.empty()) {
        QSKIP("no memory control group to make a child group in");
    }
}

void tst_ControlGroup::cleanup() {
    if (!folder_.isEmpty()) {
        QDir().rmdir(folder_);
        // Clearing the folder keeps a later cleanup from removing it again after an early skip.
        folder_.clear();
    }
}

void tst_ControlGroup::attemptInLimitedGroup_data() {
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<QString>("shown");

    // The group allows 256 MiB, less what the probe itself uses.
    QTest::newRow("half of what the group allows") << 128 << "attempt done";
    QTest::newRow("just over what it allows") << 257 << "MEM_COMMIT failed";
    QTest::newRow("twice its limit") << 512 << "MEM_COMMIT failed";
}

void tst_ControlGroup::attemptInLimitedGroup() {
    QFETCH(int, megabytes);
    QFETCH(QString, shown);
    // The process id keeps the names from two runs at once apart.
    folder_ = QString("%1/memstatus-test-%2")
                  .arg(QString::fromStdString(parent_.folder))
                  .arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(folder_)) {
        QSKIP(qPrintable("cannot make the control group " + folder_));
    }
    // A unified (v2) group takes its limit from memory.max; v1 takes it from
    // memory.limit_in_bytes.
    const QString limitFile = parent_.unified ? "/memory.max" : "/memory.limit_in_bytes";
    // 256 × 1024 × 1024 = 268,435,456 bytes.
    if (!writeText(folder_ + limitFile, QByteArray::number(256 * 1024 * 1024))) {
        QSKIP(qPrintable("cannot limit the control group " + folder_));
    }
    const QString events = folder_ + (parent_.unified ? "/memory.events" : "/memory.oom_control");

    QProcess probe;
    // The probe gets the size in megabytes and the path of the group's cgroup.procs.
    probe.start(QCoreApplication::applicationDirPath() + "/attempt_probe",
                {QString::number(megabytes), folder_ + "/cgroup.procs"});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(), shown);
    // Zero kills shows that a too-large request ended as a failed commit rather than as a kill.
    QCOMPARE(oomKills(events), 0);
}

QTEST_GUILESS_MAIN(tst_ControlGroup)
#include "tst_controlgroup.moc"
