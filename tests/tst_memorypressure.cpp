// SPDX-License-Identifier: GPL-3.0-or-later
// PSI "full" as read, and the watch that gives way before a guard's pressure rule.
#include <QTest>

#include "LinuxFigureFixtures.h"
#include "MemoryPressure.h"

class tst_MemoryPressure : public QObject {
    Q_OBJECT

private slots:
    void fullPressure_data();
    void fullPressure();
    void pressureWatch();
    void pressureFromBeforeTheWatch_data();
    void pressureFromBeforeTheWatch();
    void guardsOutOfSightWatchPressureToo();
};

void tst_MemoryPressure::fullPressure_data() {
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

void tst_MemoryPressure::fullPressure() {
    QFETCH(QString, text);
    QFETCH(Pressure, fullAvg10);
    QFETCH(Pressure, fullAvg60);
    const auto found = ::fullPressure(text.toStdString());
    QCOMPARE(found ? Pressure(found->avg10) : Pressure(), fullAvg10);
    QCOMPARE(found ? Pressure(found->avg60) : Pressure(), fullAvg60);
}

void tst_MemoryPressure::pressureWatch() {
    using namespace std::chrono_literals;
    const auto at = [](double avg10, double avg60 = 0) {
        return std::optional(FullPressure{.avg10 = avg10, .avg60 = avg60});
    };
    const auto start = PressureWatch::Clock::now();
    // No guard with a pressure rule: nothing to give way to, however high and long.
    MemoryGuard earlyoom = earlyoomGuard({});
    PressureWatch alone({earlyoom});
    QVERIFY(!alone.highAlready(at(100, 100)));
    QVERIFY(!alone.tooHighTooLong(at(100, 100), start));
    QVERIFY(!alone.tooHighTooLong(at(100, 100), start + 60s));

    // Beside systemd-oomd at its defaults (60% for 30 s): 40% for 10 s.
    PressureWatch watch({earlyoom, oomdGuard("")});
    QCOMPARE(watch.limit()->percent, 40.0);
    QVERIFY(!watch.tooHighTooLong(at(55), start));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 9s));
    QVERIFY(watch.tooHighTooLong(at(55), start + 10s));
    // A sample at or below the limit, or none at all, starts the count anew.
    QVERIFY(!watch.tooHighTooLong(at(40), start + 11s));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 12s));
    QVERIFY(!watch.tooHighTooLong(std::nullopt, start + 20s));
    QVERIFY(!watch.tooHighTooLong(at(55), start + 21s));
    QVERIFY(watch.tooHighTooLong(at(55), start + 31s));

    // Beside a tighter pressure rule, two thirds of its limit for half its time.
    MemoryGuard oomd = oomdGuard(
        "[OOM]\nDefaultMemoryPressureLimit=30%\n"
        "DefaultMemoryPressureDurationSec=8s\n");
    PressureWatch beside({oomd});
    QCOMPARE(beside.limit()->percent, 20.0);
    QVERIFY(!beside.tooHighTooLong(at(25), start));
    QVERIFY(!beside.tooHighTooLong(at(25), start + 3s));
    QVERIFY(beside.tooHighTooLong(at(25), start + 4s));
}

void tst_MemoryPressure::pressureFromBeforeTheWatch_data() {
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

void tst_MemoryPressure::pressureFromBeforeTheWatch() {
    QFETCH(double, avg10);
    QFETCH(double, avg60);
    QFETCH(bool, highAlready);
    QFETCH(bool, tooLongAtFirst);
    const FullPressure sample{.avg10 = avg10, .avg60 = avg60};
    PressureWatch watch({oomdGuard("")});
    QCOMPARE(watch.highAlready(sample), highAlready);
    QCOMPARE(watch.tooHighTooLong(sample, PressureWatch::Clock::now()), tooLongAtFirst);
}

void tst_MemoryPressure::guardsOutOfSightWatchPressureToo() {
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

QTEST_APPLESS_MAIN(tst_MemoryPressure)
#include "tst_memorypressure.moc"
