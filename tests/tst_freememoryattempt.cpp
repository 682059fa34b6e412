// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTest>
#include <vector>

#include "FakeMemoryServices.h"
#include "FreeMemoryAttempt.h"

using Kind = FakeMemoryServices::Kind;
using Call = FakeMemoryServices::Call;
using namespace std::chrono_literals;

namespace {

// The address the fake's reservation returns by default; the expected calls below start from it.
constexpr std::uintptr_t base = 0x520000;
// 64 KiB blocks: 1 MiB is 16 of them, 20 MiB is 320, 200 MiB is 3200.
constexpr std::int32_t block = 65536;

/// Records what the attempt tells, and stops it on request.
class RecordingObserver final : public AttemptObserver {
public:
    std::vector<std::uintptr_t> reservedAt;
    std::vector<std::int64_t> progress;
    int looksAround = 0;
    int stopQuestions = 0;
    // When set, stopRequested answers true once this many progress reports have come in.
    std::int64_t stopAfterBlocks = -1;  ///< -1: never

    void reserved(std::uintptr_t baseAddress) override { reservedAt.push_back(baseAddress); }
    void progressed(std::int64_t blocksDone) override { progress.push_back(blocksDone); }
    void lookAround() override { ++looksAround; }
    // Counts every question, then stops only when a limit is set and progress.size() has reached
    // it.
    bool stopRequested() override {
        ++stopQuestions;
        return stopAfterBlocks >= 0 && progress.size() >= std::size_t(stopAfterBlocks);
    }
};

}  // namespace

/// The attempt's engine on its own, over the recording fake and with no widget: what reaches
/// the memory services, and what it tells its observer, on every path.
class tst_FreeMemoryAttempt : public QObject {
    Q_OBJECT

private slots:
    void checksInTheirOrder_data();
    void checksInTheirOrder();
    void goesThrough();
    void reservationFails();
    void commitFails();
    void roomLostWhileWriting();
    void stopRequestedWhileWriting();
    void looksAroundOnceAFrame();
};

void tst_FreeMemoryAttempt::checksInTheirOrder_data() {
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<quint64>("availPhys");
    QTest::addColumn<int>("outcome");

    // Zero and negative sizes are rejected even with nothing free.
    QTest::newRow("zero") << 0 << 0ull << int(AttemptOutcome::NotPositive);
    QTest::newRow("negative, with nothing free") << -5 << 0ull << int(AttemptOutcome::NotPositive);
    // Exactly 1 MiB free already covers a 1 MB request; one byte less goes on to the attempt.
    QTest::newRow("already free") << 1 << 1048576ull << int(AttemptOutcome::AlreadyFree);
    QTest::newRow("one byte short of free") << 1 << 1048575ull << int(AttemptOutcome::Done);
}

void tst_FreeMemoryAttempt::checksInTheirOrder() {
    QFETCH(int, megabytes);
    QFETCH(quint64, availPhys);
    QFETCH(int, outcome);
    // Sizing and checking touch no memory service: only the request and the free figure decide.
    const FreeMemoryRequest request = sizeFreeMemoryRequest(megabytes, block);
    QCOMPARE(int(checkFreeMemoryRequest(request, availPhys)), outcome);
}

void tst_FreeMemoryAttempt::goesThrough() {
    FakeMemoryServices fake;
    RecordingObserver observer;
    // The last argument is the frame length. An hour here stands against the 10 ms of
    // looksAroundOnceAFrame.
    FreeMemoryAttempt attempt(fake, block, 1h);
    const FreeMemoryRequest request = sizeFreeMemoryRequest(1, block);

    QCOMPARE(attempt.run(request, observer), AttemptOutcome::Done);

    // Reserve 1 MiB, commit it at the base, write 16 blocks of 64 KiB, then decommit and release
    // the same range.
    std::vector<Call> expected{{Kind::Reserve, 0, 1 << 20}, {Kind::Commit, base, 1 << 20}};
    // The fill pointer comes from the first recorded write, so the comparison does not depend on
    // where the fill lives.
    const void* fill = fake.callsOf(Kind::Write).at(0).source;
    for (std::uint64_t k = 0; k < 16; ++k) {
        expected.push_back({Kind::Write, base + k * block, block, fill});
    }
    expected.push_back({Kind::Decommit, base, 1 << 20});
    expected.push_back({Kind::Release, base, 1 << 20});
    QCOMPARE(fake.calls, expected);
    QVERIFY(fake.everySourceHeldFill);
    QCOMPARE(observer.reservedAt, std::vector<std::uintptr_t>{base});
    // One report per block: 1 after the first, 16 after the last.
    QCOMPARE(observer.progress.size(), 16u);
    QCOMPARE(observer.progress.front(), 1);
    QCOMPARE(observer.progress.back(), 16);
    QCOMPARE(attempt.baseAddress(), base);
}

void tst_FreeMemoryAttempt::reservationFails() {
    FakeMemoryServices fake;
    // A failed reservation leaves nothing to give back, so Reserve is the only call.
    fake.reserveBase = 0;
    RecordingObserver observer;
    FreeMemoryAttempt attempt(fake, block, 1h);
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(1, block), observer), AttemptOutcome::ReserveFailed);
    QCOMPARE(fake.calls, (std::vector<Call>{{Kind::Reserve, 0, 1 << 20}}));
    QVERIFY(observer.reservedAt.empty());
    QCOMPARE(attemptMessage(AttemptOutcome::ReserveFailed), "MEM_RESERVE failed");
}

void tst_FreeMemoryAttempt::commitFails() {
    FakeMemoryServices fake;
    // A failed commit is followed by a release with no decommit, and no block is reported.
    fake.commitSucceeds = false;
    RecordingObserver observer;
    FreeMemoryAttempt attempt(fake, block, 1h);
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(1, block), observer), AttemptOutcome::CommitFailed);
    QCOMPARE(fake.calls, (std::vector<Call>{{Kind::Reserve, 0, 1 << 20},
                                            {Kind::Commit, base, 1 << 20},
                                            {Kind::Release, base, 1 << 20}}));
    QVERIFY(observer.progress.empty());
    QCOMPARE(attemptMessage(AttemptOutcome::CommitFailed), "MEM_COMMIT failed");
}

void tst_FreeMemoryAttempt::roomLostWhileWriting() {
    FakeMemoryServices fake;
    // The fake says room is gone once 1500 of the 3200 blocks are written.
    fake.roomGoneAtBlock = 1500;
    RecordingObserver observer;
    FreeMemoryAttempt attempt(fake, block, 1h);
    const std::uint64_t bytes = 200ull << 20;
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(200, block), observer),
             AttemptOutcome::CommitFailed);
    const auto writes = std::int64_t(fake.callsOf(Kind::Write).size());
    // Writing may run up to 1024 blocks past block 1500 before the room is asked about again.
    QVERIFY2(writes >= 1500 && writes <= 1500 + 1024, qPrintable(QString::number(writes)));
    QCOMPARE(fake.roomChecks.back().blocksWritten, writes);
    // The last room check is asked for what is still to write. With 1600 blocks written that is
    // 200 MiB − 100 MiB = 100 MiB.
    QCOMPARE(fake.roomChecks.back().bytes, bytes - std::uint64_t(writes) * block);
    // Whatever the point of failure, the last two calls give back the full 200 MiB range.
    const std::vector<Call> last(fake.calls.end() - 2, fake.calls.end());
    QCOMPARE(last,
             (std::vector<Call>{{Kind::Decommit, base, bytes}, {Kind::Release, base, bytes}}));
}

void tst_FreeMemoryAttempt::stopRequestedWhileWriting() {
    FakeMemoryServices fake;
    RecordingObserver observer;
    // Stop once 100 of the 320 blocks of 20 MiB have been reported.
    observer.stopAfterBlocks = 100;
    FreeMemoryAttempt attempt(fake, block, 1h);
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(20, block), observer), AttemptOutcome::Stopped);
    const auto writes = fake.callsOf(Kind::Write).size();
    QVERIFY2(writes >= 100 && writes < 104, qPrintable(QString::number(writes)));  // next look
    const std::vector<Call> last(fake.calls.end() - 2, fake.calls.end());
    QCOMPARE(last, (std::vector<Call>{{Kind::Decommit, base, 20 << 20},
                                      {Kind::Release, base, 20 << 20}}));
    // A stop asked for by the user yields an empty message, so nothing is shown.
    QCOMPARE(attemptMessage(AttemptOutcome::Stopped), "");
}

void tst_FreeMemoryAttempt::looksAroundOnceAFrame() {
    // Writes of 2 ms a block and frames of 10 ms: a look around every fourth block (256 KiB)
    // finds a frame over every second time at the most.
    FakeMemoryServices fake;
    // 64 blocks at 2 ms each take about 128 ms, about 13 frames of 10 ms. One look per four blocks
    // is at most 16, and a frame over every second time is at least about 3.
    fake.duringWrite = [](std::int64_t) { QTest::qSleep(2); };
    RecordingObserver observer;
    FreeMemoryAttempt attempt(fake, block, 10ms);
    QCOMPARE(attempt.run(sizeFreeMemoryRequest(4, block), observer), AttemptOutcome::Done);
    QVERIFY2(observer.looksAround >= 3 && observer.looksAround <= 16,
             qPrintable(QString::number(observer.looksAround)));
    // The room is asked about at every let-through.
    QVERIFY(fake.roomChecks.size() >= std::size_t(observer.looksAround));
}

QTEST_GUILESS_MAIN(tst_FreeMemoryAttempt)
#include "tst_freememoryattempt.moc"
