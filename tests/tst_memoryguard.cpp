// SPDX-License-Identifier: GPL-3.0-or-later
// The memory guards' lines, from their arguments, settings and oomctl dump.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "MemoryGuard.h"

class tst_MemoryGuard : public QObject {
    Q_OBJECT

private slots:
    void earlyoomLines_data();
    void earlyoomLines();
    void nohangAndOomdLines_data();
    void nohangAndOomdLines();
    void oomdAsItsDumpSays_data();
    void oomdAsItsDumpSays();
};

// Each row gives earlyoom's command line and the lines it should yield; earlyoom's own defaults
// are 10% of memory and 10% of swap, so 1000 of 10,000 MiB and 400 of 4,000 MiB.
void tst_MemoryGuard::earlyoomLines_data() {
    // Lines in bytes on a machine of 10,000 MiB of memory and 4,000 MiB of swap.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<quint64>("memLine");
    QTest::addColumn<quint64>("swapLine");

    QTest::newRow("defaults") << "" << 1000 * MiB << 400 * MiB;
    // An option that sets no line leaves both lines at their defaults.
    QTest::newRow("Debian's packaged arguments") << "-r 3600" << 1000 * MiB << 400 * MiB;
    QTest::newRow("-m 20") << "-m 20" << 2000 * MiB << 400 * MiB;
    // Of "term,kill" pairs only the first value counts: 15% of 10,000 MiB is 1500 MiB, and 5% of
    // 4,000 MiB is 200 MiB.
    QTest::newRow("term and kill lines") << "-m 15,5 -s 5,2" << 1500 * MiB << 200 * MiB;
    QTest::newRow("value joined to the option") << "-m20 -s50" << 2000 * MiB << 2000 * MiB;
    // "-dm 30" is a flag followed by -m, which still takes the next word as its value.
    QTest::newRow("options grouped") << "-dm 30" << 3000 * MiB << 400 * MiB;
    QTest::newRow("fractions") << "-m 2.5" << 250 * MiB << 400 * MiB;
    // -M is read in KiB: 524,288 KiB is 512 MiB. The memory line it sets stands apart from the
    // percentage.
    QTest::newRow("-M alone, in KiB") << "-M 524288" << 512 * MiB << 400 * MiB;
    // 20% of 10,000 MiB is 2000 MiB against -M's 1024 MiB, so 1024 MiB wins; the next row shows
    // the order of the options does not matter.
    QTest::newRow("-m and -M: the lower") << "-m 20 -M 1048576" << 1024 * MiB << 400 * MiB;
    QTest::newRow("-M and -m: the lower") << "-M 4194304 -m 20" << 2000 * MiB << 400 * MiB;
    // -S is in KiB as well, and it sets the swap line only: 102,400 KiB is 100 MiB.
    QTest::newRow("-S in KiB") << "-S 102400" << 1000 * MiB << 100 * MiB;
    // --prefer and --avoid each take the next word as their value, so the first "-m" and the "-s"
    // are not options; only the last "-m 30" counts.
    QTest::newRow("a regex that looks like an option is no option")
        << "--prefer -m --avoid -s -m 30" << 3000 * MiB << 400 * MiB;
    QTest::newRow("the value of another option") << "-r 50 -N /bin/true" << 1000 * MiB << 400 * MiB;
    // A percentage over 100 is capped at the whole: 205% of 10,000 MiB gives 10,000 MiB, not
    // 20,500.
    QTest::newRow("a share beyond the whole is the whole") << "-m 205" << 10000 * MiB << 400 * MiB;
}

void tst_MemoryGuard::earlyoomLines() {
    QFETCH(QString, commandLine);
    QFETCH(quint64, memLine);
    QFETCH(quint64, swapLine);
    std::vector<std::string> store;
    // The store is handed to arguments() and lives through the test, so whatever it returns may
    // point into it.
    const MemoryGuard guard = earlyoomGuard(arguments(commandLine, store));
    QCOMPARE(guard.memAvailable.of(10000 * MiB), memLine);
    QCOMPARE(guard.swapFree.of(4000 * MiB), swapLine);
    // earlyoom's rule holds even on a machine with no swap, and it has no pressure rule.
    QVERIFY(guard.actsWithoutSwap);
    QVERIFY(!guard.pressure);
}

void tst_MemoryGuard::nohangAndOomdLines_data() {
    QTest::addColumn<QString>("guard");
    QTest::addColumn<QString>("config");
    // Shares are taken of these totals so that each row's expected bytes are round numbers.
    QTest::addColumn<quint64>("memLine");      // of 10,000 MiB
    QTest::addColumn<quint64>("swapLine");     // of 4,000 MiB
    QTest::addColumn<int>("pressurePercent");  // -1: no pressure rule
    QTest::addColumn<int>("pressureSeconds");  // -1: the longest a duration holds

    // nohang-desktop.conf as Debian ships it: descriptions, then "key = value".
    const QString nohangDesktop =
        "    Key: soft_threshold_min_mem\n    Default value: 5 %\n\n"
        "soft_threshold_min_mem = 5 %\n\nsoft_threshold_min_swap = 10 %\n"
        "hard_threshold_min_mem = 2 %\nwarning_threshold_min_mem  = 20 %\n";
    // Only the "key = value" lines count; the description lines before them do not. The mem share
    // 5% gives 500 MiB, the swap share 10% gives 400 MiB, and the warning threshold sets no line.
    QTest::newRow("nohang, packaged")
        << "nohang" << nohangDesktop << 500 * MiB << 400 * MiB << -1 << 0;
    // "M" means MiB, with or without a space before it and around the "=".
    QTest::newRow("nohang, in MiB") << "nohang"
                                    << "soft_threshold_min_mem = 800 M\n"
                                       "soft_threshold_min_swap=1000M\n"
                                    << 800 * MiB << 1000 * MiB << -1 << 0;
    // An empty config gives the same lines as the packaged one, so the defaults match what it
    // ships.
    QTest::newRow("nohang, unreadable config: its defaults")
        << "nohang"
        << "" << 500 * MiB << 400 * MiB << -1 << 0;
    QTest::newRow("nohang, a value it would refuse: its default")
        << "nohang"
        << "soft_threshold_min_mem = lots\n"
        << 500 * MiB << 400 * MiB << -1 << 0;
    // oomd's defaults leave 10% of each, so 1000 and 400 MiB, with a pressure rule of 60% held for
    // 30 s.
    QTest::newRow("oomd, no config: its defaults") << "oomd"
                                                   << "" << 1000 * MiB << 400 * MiB << 60 << 30;
    // The commented-out key counts for nothing, and a key in a later [OOM] section replaces the
    // one before it: the duration goes from 30 s to 20 s.
    QTest::newRow("oomd, Fedora's drop-in over the main file")
        << "oomd"
        << "[OOM]\n#SwapUsedLimit=90%\nDefaultMemoryPressureDurationSec=30s\n\n"
           "[OOM]\nDefaultMemoryPressureLimit=50%\nDefaultMemoryPressureDurationSec=20s\n"
        << 1000 * MiB << 400 * MiB << 50 << 20;
    // 800‰ is 80% used, and both expected lines are the 20% left: 2000 of 10,000 MiB and 800 of
    // 4,000 MiB.
    QTest::newRow("oomd, per mille and minutes")
        << "oomd"
        << "[OOM]\nSwapUsedLimit=800\u2030\nDefaultMemoryPressureDurationSec=1min\n"
        << 2000 * MiB << 800 * MiB << 60 << 60;
    // An oversized share is capped at the whole, and an oversized size saturates at the largest
    // quint64.
    QTest::newRow("nohang, numbers beyond what they hold: the whole share, the most bytes")
        << "nohang"
        << "soft_threshold_min_mem = 1e300 %\nsoft_threshold_min_swap = 1e300 M\n"
        << 10000 * MiB << 18446744073709551615ull << -1 << 0;
    // The second word "5s" does not rescue the duration; the value that overflows gives the
    // longest duration.
    QTest::newRow("oomd, a duration beyond what it holds: the longest")
        << "oomd"
        << "[OOM]\nDefaultMemoryPressureDurationSec=1e300s 5s\n"
        << 1000 * MiB << 400 * MiB << 60 << -1;
    // Only keys under [OOM] count, so the defaults stand.
    QTest::newRow("oomd, a key of another section is not its own")
        << "oomd"
        << "[Other]\nSwapUsedLimit=50%\n"
        << 1000 * MiB << 400 * MiB << 60 << 30;
}

void tst_MemoryGuard::nohangAndOomdLines() {
    QFETCH(QString, guard);
    QFETCH(QString, config);
    QFETCH(quint64, memLine);
    QFETCH(quint64, swapLine);
    QFETCH(int, pressurePercent);
    QFETCH(int, pressureSeconds);
    const std::string text = config.toStdString();
    // Any guard name other than "nohang" is treated as oomd.
    const MemoryGuard found = guard == "nohang" ? nohangGuard(text) : oomdGuard(text);
    QCOMPARE(found.memAvailable.of(10000 * MiB), memLine);
    QCOMPARE(found.swapFree.of(4000 * MiB), swapLine);
    // Of the two, only nohang acts when there is no swap.
    QCOMPARE(found.actsWithoutSwap, guard == "nohang");
    QCOMPARE(found.pressure.has_value(), pressurePercent >= 0);
    if (found.pressure) {
        QCOMPARE(found.pressure->percent, double(pressurePercent));
        // A row's -1 stands for the longest duration, std::chrono::milliseconds::max().
        QCOMPARE(found.pressure->duration, pressureSeconds < 0
                                               ? std::chrono::milliseconds::max()
                                               : std::chrono::milliseconds(pressureSeconds * 1000));
    }
}

void tst_MemoryGuard::oomdAsItsDumpSays_data() {
    QTest::addColumn<QByteArray>("dump");
    // When there is no rule, the row's duration is 0 too, because the test compares 0 ms when
    // pressure is empty.
    QTest::addColumn<double>("percent");  // its rule; 0 for none
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QStringList>("groups");

    QFile file(QFINDTESTDATA("fixtures/oomctl-dump.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray desktop = file.readAll();
    // This path is the unit in the fixture that is watched for pressure.
    const QByteArray userService = "/user.slice/user-1000.slice/user@1000.service";
    // Settings of 60% for 30 s, overridden by what the dump says.
    QTest::newRow("a user's service at 50%, the dump's default duration")
        << desktop << 50.0 << 20 << QStringList{userService};
    // The lowest limit wins (30%) and so does the shortest duration (5 s), even though they come
    // from different units. The watched groups are listed in the order the dump gives them.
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
    // The fixture is cut just before its first "\tPath: /user.slice" entry, so no group is
    // watched. The rule then goes away entirely, rather than falling back to the settings.
    QTest::newRow("no group watched for pressure: no pressure rule")
        << desktop.left(desktop.indexOf("\tPath: /user.slice")) << 0.0 << 0 << QStringList{};
    // An empty dump leaves the settings' 60% for 30 s as they were, and no groups.
    QTest::newRow("no dump: the settings' rule") << QByteArray() << 60.0 << 30 << QStringList{};
    // If a limit cannot be read, the whole dump is set aside: no groups are taken from it either.
    QTest::newRow("a limit it cannot read: the settings' rule")
        << QByteArray(desktop).replace("50.00%", "fifty") << 60.0 << 30 << QStringList{};
}

// systemd-oomd acts on the limits of the units it watches, which may lie below its default:
// what it says it watches counts.
void tst_MemoryGuard::oomdAsItsDumpSays() {
    QFETCH(QByteArray, dump);
    QFETCH(double, percent);
    QFETCH(int, seconds);
    QFETCH(QStringList, groups);
    // The settings that the dump may override: 60% held for 30 s.
    MemoryGuard oomd =
        oomdGuard("[OOM]\nDefaultMemoryPressureLimit=60%\nDefaultMemoryPressureDurationSec=30s\n");
    // The dump is applied in place, onto the guard that the settings built.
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

QTEST_APPLESS_MAIN(tst_MemoryGuard)
#include "tst_memoryguard.moc"
