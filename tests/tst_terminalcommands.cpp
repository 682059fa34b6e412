// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <thread>

#include "CommandLine.h"
#include "FakeMemoryServices.h"
#include "ReportFile.h"
#include "TerminalCommands.h"

// Lets ReportFormat be a QTest data column.
Q_DECLARE_METATYPE(ReportFormat)

namespace {

constexpr quint64 MiB = 1024 * 1024;

/// Points standard output or error at a file, or at /dev/full, while it lives; text() gives
/// back what reached it.
class Captured {
public:
    // With no target, the output goes to a fresh file in a temporary folder of its own. The file
    // is opened without truncation, so /dev/full can be a target as it stands.
    explicit Captured(int fd, const QString& target = {})
        : fd_(fd), stream_(fd == STDOUT_FILENO ? stdout : stderr) {
        // Flushing first keeps text that was buffered before the capture from landing in it.
        std::fflush(stream_);
        // The original descriptor is duplicated so that restore() can put it back.
        saved_ = ::dup(fd_);
        const QString path = target.isEmpty() ? folder_.filePath("captured") : target;
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(file, fd_);
        ::close(file);
        path_ = path;
    }
    // This restores even when a failed check returns before text() is called.
    ~Captured() { restore(); }

    // The stream is restored first, so everything buffered reaches the file before it is read;
    // reading again later gives the same file.
    QByteArray text() {
        restore();
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Running a second time does nothing, because saved_ is −1 once the stream has been restored.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stream_);
            // Writes to /dev/full leave the stream's error flag set; it is cleared so that later
            // writes to the real output are not taken as failed.
            std::clearerr(stream_);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }

    int fd_;
    std::FILE* stream_;
    // −1 once restored; before that, a duplicate of the original descriptor.
    int saved_ = -1;
    // Holds the capture file, and removes it when the Captured object goes.
    QTemporaryDir folder_;
    QString path_;
};

/// Figures each unlike the others, so that one written under another's key shows.
void plantFigures(FakeMemoryServices& fake) {
    // The fake's status stays in place across test functions, so each test plants its figures
    // afresh.
    fake.status = {.dwMemoryLoad = 37,
                   .dwTotalPhys = 17179869185,
                   .dwAvailPhys = 2222222222,
                   .dwTotalPageFile = 3333333333,
                   .dwAvailPageFile = 444444444,
                   .dwTotalVirtual = 140737488351232,
                   .dwAvailVirtual = 140000000000001};
    MemoryRoom& room = fake.roomFigures;
    room.budget = 5555555555;
    // The JSON test expects this bound to read as "earlyoom's 10% line".
    room.bound = {.kind = BudgetBound::Kind::Guard, .by = "earlyoom", .line = "10%"};
    room.available = 6666666666;
    // With this set, the Linux-only figures are reported; plantWindowsFigures clears it.
    room.linuxFigures = true;
    room.groupLimit = 7777777777;
    room.groupRoom = 888888888;
    room.diskSwapTotal = 9999999999;
    room.diskSwapFree = 1111111111;
    room.memorySwapTotal = 1212121212;
    room.memorySwapFree = 1313131313;
    room.zswapPool = 1414141414;
    // Pressure is reported as hundredths in JSON (12.34 gives 1234) and as a ratio in OpenMetrics
    // (0.1234).
    room.pressureSomeAvg10 = 12.34;
    room.pressureFullAvg10 = 5.67;
    room.commitLimit = 15151515151;
    room.commitHeadroom = 1616161616;
    room.commitCharge = 1717171717;
    room.systemCache = 1818181818;
    room.guardsOutOfSight = "PID namespace";
}

/// What the system lacks where it has no control group, zswap, PSI, strict overcommit, or
/// guards out of sight.
void plantWhatTheSystemLacks(FakeMemoryServices& fake) {
    MemoryRoom& room = fake.roomFigures;
    // The kind is Memory, with no by or line, so JSON gives nulls for both.
    room.bound = {.kind = BudgetBound::Kind::Memory, .by = {}, .line = {}};
    // The swap figures are not reset: Linux always has them, even when they are zero.
    room.groupLimit.reset();
    room.groupRoom.reset();
    room.zswapPool.reset();
    room.pressureSomeAvg10.reset();
    room.pressureFullAvg10.reset();
    room.commitLimit.reset();
    room.commitHeadroom.reset();
    room.commitCharge.reset();
    room.systemCache.reset();
    room.guardsOutOfSight.reset();
}

/// What Windows tells: the commit limit bounds "Go!", and none of Linux's figures.
void plantWindowsFigures(FakeMemoryServices& fake) {
    plantFigures(fake);
    // The commit figures are cleared with the Linux ones, then set again below: Windows has them
    // and Linux's lacking system does not.
    plantWhatTheSystemLacks(fake);
    MemoryRoom& room = fake.roomFigures;
    room.linuxFigures = false;
    room.bound = {.kind = BudgetBound::Kind::CommitLimit, .by = {}, .line = "289 MiB"};
    room.commitLimit = 15151515151;
    room.commitHeadroom = 1616161616;
    room.commitCharge = 1717171717;
    room.systemCache = 1818181818;
}

// Without an interval or a count, printStatus gives a single report (JSON gives one line).
StatusOptions reportAs(ReportFormat format, const QString& outputPath = {},
                       std::optional<std::chrono::milliseconds> interval = {},
                       std::optional<qint64> count = {}) {
    StatusOptions options;
    options.format = format;
    options.outputPath = outputPath;
    options.interval = interval;
    options.count = count;
    return options;
}

// The exit status is optional, for tests that need only the text.
QByteArray statusOutput(FakeMemoryServices& fake, ReportFormat format, int* status = nullptr) {
    Captured out(STDOUT_FILENO);
    const int exitStatus = printStatus(fake, reportAs(format));
    if (status != nullptr) {
        *status = exitStatus;
    }
    // The capture object ends only after its text has been read, so stdout stays captured through
    // printStatus.
    return out.text();
}

// Samples of an exposition by series ("name{labels}"), checking on the way that each family
// says what it is before its samples and that the exposition ends as the format asks.
QMap<QString, QString> samplesOf(const QByteArray& exposition) {
    QMap<QString, QString> samples;
    QStringList lines = QString::fromUtf8(exposition).split('\n');
    // A well-formed exposition ends in "# EOF\n", and splitting on '\n' leaves an empty string
    // after "# EOF". Taking both off in that order checks the ending; "a 1\n# EOF\n" gives ["a 1",
    // "# EOF", ""].
    if (lines.size() < 2 || lines.takeLast() != "" || lines.takeLast() != "# EOF") {
        qWarning("no closing # EOF");
        return {};
    }
    // Only families declared as gauge count as described, so a sample of any other type fails too.
    QSet<QString> described;
    for (const QString& line : lines) {
        static const QRegularExpression comment("^# (HELP|TYPE) (\\w+) (.+)$");
        if (const auto match = comment.match(line); match.hasMatch()) {
            if (match.captured(1) == "TYPE" && match.captured(3) == "gauge") {
                described.insert(match.captured(2));
            }
            continue;
        }
        // The split is at the last space, because label values such as "PID namespace" contain
        // spaces of their own.
        const qsizetype space = line.lastIndexOf(' ');
        const QString series = line.left(space);
        // The family is the series up to its first '{', or the whole series when there are no
        // labels.
        if (!described.contains(series.section('{', 0, 0))) {
            qWarning("a sample before its family's TYPE: %s", qPrintable(line));
            return {};
        }
        // A repeated series replaces the earlier sample.
        samples.insert(series, line.mid(space + 1));
    }
    return samples;
}

/// Whether `bytes` is one whole report in `format`, with the planted figures.
bool wholeReport(ReportFormat format, const QByteArray& bytes) {
    // Each format is checked by one mark that only a complete report has: a first and last line,
    // valid JSON, or an exposition ending in # EOF.
    switch (format) {
        case ReportFormat::Text:
            return bytes.startsWith("Percent memory load") && bytes.contains("Bounded by") &&
                   bytes.endsWith('\n');
        case ReportFormat::Json:
            return QJsonDocument::fromJson(bytes).object().value("goBudget").toInteger() ==
                   5555555555;
        case ReportFormat::OpenMetrics:
            return samplesOf(bytes).value("memstatus_go_budget_bytes") == "5555555555";
    }
    // Reached only for a value outside the enum.
    return false;
}

/// Reads what a FIFO or a socket's listener is sent, on a thread of its own, until the writer
/// is done or nothing has come for 10 s.
class Reader {
public:
    /// `fd`: a FIFO opened for reading without blocking, or a socket listening.
    Reader(int fd, bool listening) : thread_([this, fd, listening] { read(fd, listening); }) {}
    // A check that failed returns before got(): it is to fail, not abort.
    ~Reader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // This blocks until the thread ends, when the writer closes or after 10 s with nothing.
    QByteArray got() {
        thread_.join();
        return got_;
    }

private:
    static bool waitFor(int fd) {
        pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
        // False on a timeout and on an error alike, and either ends the reading.
        return ::poll(&wait, 1, 10000) > 0;
    }
    void read(int fd, bool listening) {
        if (listening) {
            // Only one connection is taken; the listener is closed at once. If nothing connects
            // within 10 s, fd becomes −1 and nothing is read.
            const int connected = waitFor(fd) ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            ::close(fd);
            fd = connected;
        }
        char buffer[4096];
        // The FIFO was opened without blocking, so EAGAIN only means nothing has come yet, and the
        // loop waits again. End of file, or any other error, ends it.
        while (fd >= 0 && waitFor(fd)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got_.append(buffer, n);
            } else if (n == 0 || errno != EAGAIN) {
                break;
            }
        }
        ::close(fd);
    }
    // Declared before thread_, so it exists before the thread, which starts in the initializer
    // list, first writes to it.
    QByteArray got_;
    std::thread thread_;
};

/// Standard output into a pipe, read line by line on a thread of its own; the reader closes
/// its end once `linesBeforeClosing` lines have come, or once nothing has come for 10 s, so
/// that a watch that would go on for ever ends as its reader leaves.
class PipedOutput {
public:
    explicit PipedOutput(int linesBeforeClosing) {
        // Flushed so that text buffered earlier does not go into the pipe.
        std::fflush(stdout);
        int ends[2];
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        // ends[1] is closed after the dup2, so standard output holds the only write end; restoring
        // it in lines() is what gives the reader end of file.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        // Newlines are counted one byte at a time. Closing the read end after the last line is
        // wanted makes the writer's next write fail with EPIPE.
        thread_ = std::thread([this, readEnd = ends[0], linesBeforeClosing] {
            char c;
            pollfd wait{.fd = readEnd, .events = POLLIN, .revents = 0};
            while (lines_<linesBeforeClosing&& ::poll(&wait, 1, 10000)> 0 &&
                   ::read(readEnd, &c, 1) == 1) {
                lines_ += c == '\n';
            }
            ::close(readEnd);
        });
    }
    /// The lines read, once the writer is done.
    int lines() {
        // Flushed so the last report reaches the pipe before the write end is closed; then the
        // join can end.
        std::fflush(stdout);
        std::clearerr(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        thread_.join();
        return lines_;
    }

private:
    int saved_ = -1;
    int lines_ = 0;
    std::thread thread_;
};

}  // namespace

class tst_TerminalCommands : public QObject {
    Q_OBJECT

private slots:
    void jsonCarriesEveryFigureUnderItsKey();
    void jsonHasNullWhereTheSystemLacksAFigure();
    void openMetricsCarriesEveryFigure_data();
    void openMetricsCarriesEveryFigure();
    void openMetricsPassesPrometheusOwnCheck_data();
    void openMetricsPassesPrometheusOwnCheck();
    void textReadsZeroAsZeroAndSaysWhatHoldsGo();
    void windowsLeavesLinuxFiguresOut();
    void failedWriteExitsOne_data();
    void failedWriteExitsOne();
    void outputFileIsReplacedWhole_data();
    void outputFileIsReplacedWhole();
    void outputTargetStaysWhatItWas_data();
    void outputTargetStaysWhatItWas();
    void othersFileIsNotTakenOver();
    void nameSwappedForALinkIsNotGivenAway();
    void fileMountedInPlaceIsLeftAsItWas();
    void watchOptionsFromTheCommandLine_data();
    void watchOptionsFromTheCommandLine();
    void watchGivesOneReportPerInterval();
    void attemptOutcomeSetsTheExitStatus_data();
    void attemptOutcomeSetsTheExitStatus();
    // Last: a request to stop, once come, stays for the rest of the process.
    void stoppedAttemptGivesTheRegionBackWithCtrlCsStatus();

private:
    // Shared by the test functions; each one plants what it needs first, so a change made in one,
    // such as the bound's line, does not carry over.
    FakeMemoryServices fake;
};

void tst_TerminalCommands::jsonCarriesEveryFigureUnderItsKey() {
    plantFigures(fake);
    int status = -1;
    const QByteArray out = statusOutput(fake, ReportFormat::Json, &status);
    QCOMPARE(status, 0);
    // The whole report is one line of JSON, ended by a newline.
    QCOMPARE(out.count('\n'), 1);
    QVERIFY(out.endsWith('\n'));
    QJsonParseError error{};
    const QJsonObject json = QJsonDocument::fromJson(out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The value expected for each key, as plantFigures set it; the hundredths keys scale pressure
    // by 100, so 12.34 becomes 1234.
    const QList<QPair<QString, qint64>> figures{
        {"memoryLoad", 37},
        {"totalPhys", 17179869185},
        {"availPhys", 2222222222},
        {"totalPageFile", 3333333333},
        {"availPageFile", 444444444},
        {"totalVirtual", 140737488351232},
        {"availVirtual", 140000000000001},
        {"allocationGranularity", 65536},
        {"memAvailable", 6666666666},
        {"goBudget", 5555555555},
        {"groupLimit", 7777777777},
        {"groupRoom", 888888888},
        {"diskSwapTotal", 9999999999},
        {"diskSwapFree", 1111111111},
        {"memorySwapTotal", 1212121212},
        {"memorySwapFree", 1313131313},
        {"zswapPool", 1414141414},
        {"pressureSomeAvg10Hundredths", 1234},
        {"pressureFullAvg10Hundredths", 567},
        {"commitLimit", 15151515151},
        {"commitHeadroom", 1616161616},
        {"commitCharge", 1717171717},
        {"systemCache", 1818181818},
    };
    for (const auto& [key, value] : figures) {
        QVERIFY2(json.value(key).isDouble(), qPrintable(key));
        QCOMPARE(json.value(key).toInteger(), value);
    }
    QCOMPARE(json.value("guardsOutOfSight").toString(), QString("PID namespace"));
    const QJsonObject bound = json.value("budgetBound").toObject();
    QCOMPARE(bound.value("kind").toString(), QString("guard"));
    QCOMPARE(bound.value("by").toString(), QString("earlyoom"));
    QCOMPARE(bound.value("line").toString(), QString("10%"));
    QCOMPARE(bound.value("text").toString(), QString("earlyoom's 10% line"));
    const QDateTime taken = QDateTime::fromString(json.value("timestamp").toString(), Qt::ISODate);
    QVERIFY(taken.isValid());
    // The timestamp is taken at the time of the report, to within a minute of now.
    QVERIFY(qAbs(taken.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    // Nothing else: a key that a script does not know of is one it may misread.
    QCOMPARE(json.size(), figures.size() + 3);
}

void tst_TerminalCommands::jsonHasNullWhereTheSystemLacksAFigure() {
    plantFigures(fake);
    plantWhatTheSystemLacks(fake);
    const QJsonObject json =
        QJsonDocument::fromJson(statusOutput(fake, ReportFormat::Json)).object();
    for (const char* key :
         {"groupLimit", "groupRoom", "zswapPool", "pressureSomeAvg10Hundredths",
          "pressureFullAvg10Hundredths", "commitLimit", "commitHeadroom", "guardsOutOfSight"}) {
        // A lacking figure is present as null, not left out, so a script can tell "none" from
        // "unknown key".
        QVERIFY2(json.contains(key) && json.value(key).isNull(), key);
    }
    const QJsonObject bound = json.value("budgetBound").toObject();
    QCOMPARE(bound.value("kind").toString(), QString("memory"));
    QVERIFY(bound.value("by").isNull());
    QVERIFY(bound.value("line").isNull());
    // The budget is still given when everything that could bound it is missing.
    QCOMPARE(json.value("goBudget").toInteger(), 5555555555);
}

void tst_TerminalCommands::openMetricsCarriesEveryFigure_data() {
    QTest::addColumn<QString>("system");       // "every figure", "lacking", "assumed", "windows"
    QTest::addColumn<QStringList>("samples");  // series=value

    // The samples expected whatever the system: a load of 37 percent gives a ratio of 0.3700.
    const QStringList always{
        "memstatus_memory_load_ratio=0.3700",     "memstatus_memory_total_bytes=17179869185",
        "memstatus_memory_free_bytes=2222222222", "memstatus_memory_available_bytes=6666666666",
        "memstatus_go_budget_bytes=5555555555",
    };
    // The disk swap figures take the "disk" label, and the memorySwap ones take "zram".
    const QStringList linuxSwap{
        "memstatus_swap_size_bytes{backing=\"disk\"}=9999999999",
        "memstatus_swap_size_bytes{backing=\"zram\"}=1212121212",
        "memstatus_swap_free_bytes{backing=\"disk\"}=1111111111",
        "memstatus_swap_free_bytes{backing=\"zram\"}=1313131313",
    };
    QTest::newRow("every figure")
        << "every figure"
        << always + linuxSwap +
               QStringList{
                   "memstatus_zswap_pool_bytes=1414141414",
                   "memstatus_memory_pressure_avg10_ratio{kind=\"some\"}=0.1234",
                   "memstatus_memory_pressure_avg10_ratio{kind=\"full\"}=0.0567",
                   "memstatus_go_budget_bound_info{kind=\"guard\",by=\"earlyoom\",line=\"10%\"}=1",
                   "memstatus_control_group_limit_bytes=7777777777",
                   "memstatus_control_group_room_bytes=888888888",
                   "memstatus_commit_limit_bytes=15151515151",
                   "memstatus_commit_headroom_bytes=1616161616",
                   "memstatus_commit_charge_bytes=1717171717",
                   "memstatus_system_cache_bytes=1818181818",
                   "memstatus_guards_out_of_sight_info{reason=\"PID namespace\"}=1",
               };
    // Left only with the bound, whose kind is memory; with no by or line, those labels are left
    // out rather than left empty.
    QTest::newRow("what the system lacks is left out")
        << "lacking"
        << always + linuxSwap + QStringList{"memstatus_go_budget_bound_info{kind=\"memory\"}=1"};
    QTest::newRow("an assumed guard is said to be assumed")
        << "assumed"
        << always + linuxSwap +
               QStringList{
                   "memstatus_go_budget_bound_info{kind=\"assumedGuard\",by=\"earlyoom\","
                   "line=\"10%\"}=1",
                   "memstatus_guards_out_of_sight_info{reason=\"PID namespace\"}=1"};
    QTest::newRow("Windows: no Linux figures")
        << "windows"
        << always + QStringList{
                        "memstatus_go_budget_bound_info{kind=\"commitLimit\",line=\"289 MiB\"}=1",
                        "memstatus_commit_limit_bytes=15151515151",
                        "memstatus_commit_headroom_bytes=1616161616",
                        "memstatus_commit_charge_bytes=1717171717",
                        "memstatus_system_cache_bytes=1818181818",
                    };
}

void tst_TerminalCommands::openMetricsCarriesEveryFigure() {
    QFETCH(QString, system);
    QFETCH(QStringList, samples);
    plantFigures(fake);
    // "every figure" keeps plantFigures as it is.
    if (system == "lacking") {
        plantWhatTheSystemLacks(fake);
    } else if (system == "windows") {
        plantWindowsFigures(fake);
    } else if (system == "assumed") {
        plantWhatTheSystemLacks(fake);
        fake.roomFigures.bound = {
            .kind = BudgetBound::Kind::AssumedGuard, .by = "earlyoom", .line = "10%"};
        fake.roomFigures.guardsOutOfSight = "PID namespace";
    }
    QMap<QString, QString> expected;
    for (const QString& sample : samples) {
        // The value is split at the last '=', because the labels inside the series hold '=' too:
        // from kind="memory"}=1, the value is 1.
        const qsizetype equals = sample.lastIndexOf('=');
        expected.insert(sample.left(equals), sample.mid(equals + 1));
    }
    // The whole maps are compared, so a sample left out and one added both fail.
    QCOMPARE(samplesOf(statusOutput(fake, ReportFormat::OpenMetrics)), expected);
}

void tst_TerminalCommands::openMetricsPassesPrometheusOwnCheck_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("freeMemoryHelp");
    QTest::newRow("Linux") << false << "Physical memory that nothing uses, not even cache.";
    QTest::newRow("Windows") << true
                             << "Physical memory available at once: free pages and the standby "
                                "list, cache that the system drops when asked.";
}

// Both formats that read the file: Prometheus' own check (the text format, as node_exporter's
// textfile collector reads it) and OpenMetrics, which has no raw '"' in a HELP text.
void tst_TerminalCommands::openMetricsPassesPrometheusOwnCheck() {
    QFETCH(bool, windows);
    QFETCH(QString, freeMemoryHelp);
    windows ? plantWindowsFigures(fake) : plantFigures(fake);
    // A label value with what the format escapes.
    fake.roomFigures.bound.line = "a \"quoted\\ line";
    const QByteArray exposition = statusOutput(fake, ReportFormat::OpenMetrics);
    for (const QByteArray& line : exposition.split('\n')) {
        // No HELP line may contain a '"' at all, escaped or not.
        QVERIFY2(!line.startsWith("# HELP ") || !line.contains('"'), line.constData());
    }
    QVERIFY(exposition.contains("# HELP memstatus_memory_free_bytes " + freeMemoryHelp.toUtf8() +
                                '\n'));
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    // A missing promtool fails this test rather than skipping it.
    QVERIFY2(promtool.waitForStarted(), "promtool (Debian's prometheus package) is missing");
    promtool.write(exposition);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished());
    // promtool's output is shown on failure.
    QVERIFY2(promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0,
             promtool.readAll().constData());
}

void tst_TerminalCommands::textReadsZeroAsZeroAndSaysWhatHoldsGo() {
    plantFigures(fake);
    // A zero paging file must print as "0 Bytes", not as a missing figure.
    fake.status.dwTotalPageFile = 0;
    fake.status.dwAvailPageFile = 0;
    fake.roomFigures.diskSwapFree = 0;
    const QStringList lines = QString::fromUtf8(statusOutput(fake, ReportFormat::Text)).split('\n');
    // 5,555,555,555 bytes is 5,298.19 MiB, printed as 5,298 MB. On Linux the commit limit is
    // marked "(strict)".
    for (const char* line :
         {"Bytes of paging file          0 Bytes", "Free bytes of paging file     0 Bytes",
          "Free physical memory bytes    2,222,222,222 Bytes",
          "Available memory              6,666,666,666 Bytes",
          "\"Go!\" would accept            5,298 MB (5,555,555,555 Bytes)",
          "Bounded by                    earlyoom's 10% line",
          "Swap on disk                  9,999,999,999 Bytes, free 0 Bytes",
          "Commit limit (strict)         15,151,515,151 Bytes, headroom 1,616,161,616 Bytes"}) {
        QVERIFY2(lines.contains(line), qPrintable(line));
    }
}

void tst_TerminalCommands::windowsLeavesLinuxFiguresOut() {
    plantWindowsFigures(fake);
    const QString text = QString::fromUtf8(statusOutput(fake, ReportFormat::Text));
    for (const char* line :
         {"Bounded by                    the commit limit, less 289 MiB kept for other programs",
          "Commit charge                 1,717,171,717 Bytes",
          "Commit limit                  15,151,515,151 Bytes, headroom 1,616,161,616 Bytes",
          "System cache                  1,818,181,818 Bytes"}) {
        QVERIFY2(text.split('\n').contains(line), qPrintable(text));
    }
    // None of these words may appear anywhere in the Windows text.
    for (const char* linuxOnly : {"control group", "Swap on disk", "zram", "zswap", "pressure"}) {
        QVERIFY2(!text.contains(linuxOnly), qPrintable(text));
    }
    const QJsonObject json =
        QJsonDocument::fromJson(statusOutput(fake, ReportFormat::Json)).object();
    // On Windows the Linux-only keys are present, as null.
    for (const char* key : {"diskSwapTotal", "diskSwapFree", "memorySwapTotal", "memorySwapFree",
                            "zswapPool", "pressureSomeAvg10Hundredths", "groupLimit"}) {
        QVERIFY2(json.contains(key) && json.value(key).isNull(), key);
    }
    QCOMPARE(json.value("commitCharge").toInteger(), 1717171717);
    QCOMPARE(json.value("systemCache").toInteger(), 1818181818);
    const QJsonObject bound = json.value("budgetBound").toObject();
    QCOMPARE(bound.value("kind").toString(), QString("commitLimit"));
    QCOMPARE(bound.value("line").toString(), QString("289 MiB"));
    QCOMPARE(bound.value("text").toString(),
             QString("the commit limit, less 289 MiB kept for other programs"));
}

void tst_TerminalCommands::failedWriteExitsOne_data() {
    QTest::addColumn<ReportFormat>("format");
    QTest::newRow("text") << ReportFormat::Text;
    QTest::newRow("json") << ReportFormat::Json;
    QTest::newRow("openmetrics") << ReportFormat::OpenMetrics;
}

void tst_TerminalCommands::failedWriteExitsOne() {
    QFETCH(ReportFormat, format);
    plantFigures(fake);
    // Standard error is captured across both failures, so their messages can be checked in order.
    Captured problems(STDERR_FILENO);
    int toFullDevice = 0;
    {
        // Every write to /dev/full fails with ENOSPC. The block ends that capture before the next
        // call writes to a file.
        Captured out(STDOUT_FILENO, "/dev/full");
        toFullDevice = printStatus(fake, reportAs(format));
    }
    QTemporaryDir folder;
    // The folder does not exist, so the report file cannot be created.
    const QString missing = folder.filePath("no such folder/memstatus.prom");
    const int toMissingFolder = printStatus(fake, reportAs(format, missing));
    const QByteArray said = problems.text();
    QCOMPARE(toFullDevice, 1);
    QCOMPARE(toMissingFolder, 1);
    // Each failure gives exactly one line, prefixed with "memstatus:", and the system's reason.
    QCOMPARE(said,
             "memstatus: cannot write to standard output: No space left on device\n"
             "memstatus: cannot write " +
                 missing.toUtf8() + ": No such file or directory\n");
}

void tst_TerminalCommands::outputFileIsReplacedWhole_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("a short name") << "memstatus.prom";
    // The file beside it is named after it, within the same limit.
    QTest::newRow("the longest name") << QString(NAME_MAX - 5, 'm') + ".prom";
}

void tst_TerminalCommands::outputFileIsReplacedWhole() {
    QFETCH(QString, name);
    plantFigures(fake);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile old(path);
    // The old file is far longer than a report, so any leftover tail would show.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(100000, 'x')) == 100000);
    old.close();
    Captured out(STDOUT_FILENO);
    // Three reports 10 ms apart all go to the same path.
    const int status = printStatus(
        fake, reportAs(ReportFormat::OpenMetrics, path, std::chrono::milliseconds(10), 3));
    // With an output path given, nothing goes to standard output.
    QCOMPARE(out.text(), QByteArray());
    QCOMPARE(status, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // A single "# EOF" means only the last report is there: nothing was appended, and none of the
    // old content is left.
    QCOMPARE(text.count("# EOF"), 1);
    QCOMPARE(samplesOf(text).value("memstatus_go_budget_bytes"), QString("5555555555"));
    // Nothing left beside it: each report was written beside it and renamed over it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    // The report is readable by other users.
    QVERIFY(file.permissions() & QFile::ReadOther);
}

void tst_TerminalCommands::outputTargetStaysWhatItWas_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<ReportFormat>("format");
    // Six targets, each in three formats: 18 rows.
    for (const char* target :
         {"device", "fifo", "socket", "others file", "others file, folder others write", "link"}) {
        for (const auto& [name, format] :
             {std::pair{"text", ReportFormat::Text}, std::pair{"json", ReportFormat::Json},
              std::pair{"openmetrics", ReportFormat::OpenMetrics}}) {
            QTest::addRow("%s, %s", target, name) << QString(target) << format;
        }
    }
}

// What --output names and is not the program's own stays what it was: a device stays that
// device, a FIFO's and a socket's reader get the report, a file keeps its owner, group and mode.
void tst_TerminalCommands::outputTargetStaysWhatItWas() {
    QFETCH(QString, target);
    QFETCH(ReportFormat, format);
    if (::geteuid() != 0) {
        QSKIP("device nodes and other users' files need root");
    }
    plantFigures(fake);
    QTemporaryDir folder;
    const QString path = folder.filePath("memstatus.out");
    const QByteArray name = QFile::encodeName(path);
    const QByteArray file = QFile::encodeName(folder.filePath("memstatus.prom"));
    std::optional<Reader> reader;
    if (target == "device") {
        // A character device node that anyone may write.
        QVERIFY(::mknod(name, S_IFCHR | 0666, makedev(1, 3)) == 0);
    } else if (target == "fifo") {
        QVERIFY(::mkfifo(name, 0644) == 0);
        // The reader's end is opened before the report, and without blocking, so the open does not
        // wait for a writer.
        reader.emplace(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC), false);
    } else if (target == "socket") {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        // The socket's address is the same path that --output names.
        std::memcpy(address.sun_path, name.constData(), name.size());
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        reader.emplace(listener, true);
    } else {
        // In this row other users may write into the folder as well.
        if (target == "others file, folder others write") {
            QVERIFY(::chmod(QFile::encodeName(folder.path()), 0777) == 0);
        }
        QFile old(QString::fromLocal8Bit(file));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier\n") == 8);
        old.close();
        // The file is given to user and group 65534, mode 0640, so that keeping them can be
        // checked.
        QVERIFY(::chown(file, 65534, 65534) == 0 && ::chmod(file, 0640) == 0);
        if (target == "link") {
            QVERIFY(::symlink(file, name) == 0);
        } else {
            QVERIFY(::rename(file, name) == 0);
        }
    }
    struct stat before {};
    // lstat examines the name itself, so a link is seen as a link.
    QVERIFY(::lstat(name, &before) == 0);

    Captured problems(STDERR_FILENO);
    const int status = printStatus(fake, reportAs(format, path));
    QCOMPARE(problems.text(), QByteArray());
    QCOMPARE(status, 0);

    struct stat after {};
    QVERIFY(::lstat(name, &after) == 0);
    // st_mode includes the file type, so a device, FIFO, socket or link that was replaced by a
    // regular file would show here.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_rdev, before.st_rdev);
    if (reader) {
        QVERIFY(wholeReport(format, reader->got()));
    } else if (target.startsWith("others file") || target == "link") {
        // Through a link, the report lands in the file the link points to.
        const QByteArray written = target == "link" ? file : name;
        struct stat kept {};
        QVERIFY(::stat(written, &kept) == 0);
        // The file keeps its other owner, group and mode, even though root wrote it.
        QCOMPARE(std::tuple(kept.st_uid, kept.st_gid, kept.st_mode & 07777),
                 std::tuple(65534u, 65534u, 0640u));
        QFile report(QString::fromLocal8Bit(written));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(wholeReport(format, report.readAll()));
        if (target == "link") {
            // The link itself remains and still points where it did.
            QCOMPARE(QFile::symLinkTarget(path), QString::fromLocal8Bit(file));
        }
    }
}

// Where the program may not give its file the owner and group of the file it replaces, it
// leaves that file as it was rather than take it over.
void tst_TerminalCommands::othersFileIsNotTakenOver() {
    if (::geteuid() != 0) {
        QSKIP("another user's file needs root to make");
    }
    plantFigures(fake);
    QTemporaryDir folder;
    // The folder is writable by others, so the unprivileged child can create files in it.
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOther | QFile::WriteOther |
                                                     QFile::ExeOther | QFile::ReadOwner |
                                                     QFile::WriteOwner | QFile::ExeOwner));
    const QString path = folder.filePath("memstatus.prom");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier\n") == 8);
    old.close();
    QVERIFY(::chmod(QFile::encodeName(path), 0644) == 0);
    Captured problems(STDERR_FILENO);
    // A child process drops to user 65534. Its exit status carries the report's status, or 99 if
    // it could not drop.
    const pid_t child = ::fork();
    if (child == 0) {
        // As nobody, who may write into the folder but may not give a file to root.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        ::_exit(printStatus(fake, reportAs(ReportFormat::OpenMetrics, path)));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    const QByteArray said = problems.text();
    QCOMPARE(WEXITSTATUS(status), 1);
    QVERIFY2(said.startsWith("memstatus: cannot write " + QFile::encodeName(path) +
                             ": its owner and group (0:0) cannot be kept: Operation not permitted"),
             said.constData());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier\n"));
    // The file stays root's, and its content stays as it was.
    QCOMPARE(QFileInfo(path).ownerId(), 0u);
    // No temporary file is left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"memstatus.prom"});
}

// The name looked at is the name replaced: where another user who may write in the folder
// swaps their own file for a link between the look and the replacing, the file the link leads
// to is not made theirs. It is written through the link as the caller, as a shell's
// redirection would.
void tst_TerminalCommands::nameSwappedForALinkIsNotGivenAway() {
    if (::geteuid() != 0) {
        QSKIP("another user's file needs root to make");
    }
    plantFigures(fake);
    QTemporaryDir folder;
    // The folder is open to any writer, as the scenario requires.
    QVERIFY(::chmod(QFile::encodeName(folder.path()), 0777) == 0);
    QDir(folder.path()).mkdir("guarded");  // root's own, as /etc
    const QByteArray name = QFile::encodeName(folder.filePath("memstatus.prom"));
    const QByteArray guarded = QFile::encodeName(folder.filePath("guarded/memstatus.prom"));
    QFile old(QString::fromLocal8Bit(name));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier\n") == 8);
    old.close();
    // The file belongs to 65534 and anyone may write it: the other user's file in the scenario.
    QVERIFY(::chown(name, 65534, 65534) == 0 && ::chmod(name, 0666) == 0);
    bool swapped = false;
    // The report code calls this hook between looking at the name and replacing it; exchange makes
    // sure the swap happens only once.
    setReportFileSwapPoint([&] {
        if (!std::exchange(swapped, true)) {
            // The file is swapped for a link into the root-only folder.
            QVERIFY(::unlink(name) == 0 && ::symlink(guarded, name) == 0);
        }
    });
    Captured problems(STDERR_FILENO);
    const int status =
        printStatus(fake, reportAs(ReportFormat::OpenMetrics, QString::fromLocal8Bit(name)));
    // The hook is cleared so that later tests write without it.
    setReportFileSwapPoint({});
    QCOMPARE(problems.text(), QByteArray());
    QCOMPARE(status, 0);
    QVERIFY(swapped);
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat made {};
    QVERIFY(::stat(guarded, &made) == 0);
    // The file made through the link is root's, with 0666 less the umask. It is not given the
    // other user's owner.
    QCOMPARE(std::tuple(made.st_uid, made.st_gid, made.st_mode & 07777),
             std::tuple(0u, 0u, 0666u & ~mask));
    QFile report(QString::fromLocal8Bit(guarded));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(wholeReport(ReportFormat::OpenMetrics, report.readAll()));
    // QDir::System lists the link as well. The link is the only entry, so no temporary file is
    // left.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"memstatus.prom"});
}

// A file mounted in the name's place (a container's bind mount) cannot be renamed over: it is
// left as it was, with a message that says why and nothing beside it.
void tst_TerminalCommands::fileMountedInPlaceIsLeftAsItWas() {
    if (::geteuid() != 0) {
        QSKIP("a mount needs root");
    }
    plantFigures(fake);
    QTemporaryDir folder;
    const QString path = folder.filePath("memstatus.prom");
    const QString source = folder.filePath("mounted");
    // Both the name and the file that will be mounted over it start out with "earlier\n".
    for (const QString& file : {path, source}) {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier\n") == 8);
    }
    Captured problems(STDERR_FILENO);
    const pid_t child = ::fork();
    if (child == 0) {
        // Mounted in a namespace of its own, so that nothing outlives the test.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(QFile::encodeName(source), QFile::encodeName(path), nullptr, MS_BIND,
                    nullptr) != 0) {
            ::_exit(99);
        }
        const int status = printStatus(fake, reportAs(ReportFormat::OpenMetrics, path));
        QFile kept(path);
        ::_exit(kept.open(QIODevice::ReadOnly) && kept.readAll() == "earlier\n" ? status : 98);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    const QByteArray said = problems.text();
    QCOMPARE(WEXITSTATUS(status), 1);
    QCOMPARE(said, "memstatus: cannot write " + QFile::encodeName(path) +
                       ": Device or resource busy (a file mounted in its place cannot be "
                       "replaced); left as it was\n");
    // No temporary file is left in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"memstatus.prom", "mounted"}));
}

void tst_TerminalCommands::watchOptionsFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    // With more lines than reports, the reader waits for the end; with exactly as many, it closes
    // the pipe first.
    QTest::addColumn<int>("linesBeforeClosing");  // the reader's patience
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reports");
    const QStringList watch{"memstatus", "--status", "--json"};
    // One report, and no wait for an interval after the last one; a wait would hold the test for a
    // day.
    QTest::newRow("the longest interval")
        << watch + QStringList{"--interval", "86400", "--count", "1"} << 2 << 0 << 1;
    QTest::newRow("a count ends it")
        << watch + QStringList{"--interval", "0.01", "--count", "3"} << 4 << 0 << 3;
    // Without --interval, reports are one second apart.
    QTest::newRow("a count alone, every second")
        << watch + QStringList{"--count", "2"} << 3 << 0 << 2;
    // The watch ends only when its reader does. 141 is 128 + SIGPIPE, the shell's status for a
    // closed pipe.
    QTest::newRow("without a count, until its reader goes")
        << watch + QStringList{"--interval", "0.01"} << 3 << 141 << 3;
}

void tst_TerminalCommands::watchOptionsFromTheCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, linesBeforeClosing);
    QFETCH(int, status);
    QFETCH(int, reports);
    // A write after the reader went would end the test process rather than the watch.
    std::signal(SIGPIPE, SIG_IGN);
    PipedOutput out(linesBeforeClosing);
    // The services are built only when the arguments call for them.
    const std::optional<int> answered = answerArguments(arguments, [] {
        auto services = std::make_unique<FakeMemoryServices>();
        plantFigures(*services);
        return services;
    });
    // lines() restores standard output first, so the reader sees the end before its count is read.
    QCOMPARE(out.lines(), reports);
    QCOMPARE(answered, std::optional<int>(status));
}

void tst_TerminalCommands::watchGivesOneReportPerInterval() {
    plantFigures(fake);
    // Calls left over from earlier tests are cleared, so only this watch's samples are counted.
    fake.calls.clear();
    Captured out(STDOUT_FILENO);
    const int status =
        printStatus(fake, reportAs(ReportFormat::Json, {}, std::chrono::milliseconds(20), 3));
    const QList<QByteArray> lines = out.text().split('\n');
    QCOMPARE(status, 0);
    // Three reports plus the empty string after the last newline.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last(), QByteArray());
    QDateTime previous;
    for (const QByteArray& line : lines.first(3)) {
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        QCOMPARE(json.value("goBudget").toInteger(), 5555555555);
        const QDateTime taken =
            QDateTime::fromString(json.value("timestamp").toString(), Qt::ISODateWithMs);
        QVERIFY(taken.isValid());
        QVERIFY2(!previous.isValid() || taken > previous, line.constData());
        previous = taken;
    }
    // A fresh sample for each report.
    QCOMPARE(fake.callsOf(FakeMemoryServices::Kind::Sample).size(), 3u);
}

void tst_TerminalCommands::attemptOutcomeSetsTheExitStatus_data() {
    QTest::addColumn<QString>("megabytes");
    QTest::addColumn<QString>("failure");  // what the fake is made to do
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");  // in JSON
    QTest::addColumn<QString>("said");     // in text; on standard error where it failed

    // 1 MB is 1,048,576 bytes, shown as 16 pages of 65,536 bytes.
    QTest::newRow("went through") << "1"
                                  << "" << 0 << "done"
                                  << "16 Pages = 1,048,576 Bytes";
    // Asking for 1 MB with 2 MiB available: already free, and that is not a failure.
    QTest::newRow("already free") << "1"
                                  << "already free" << 0 << "already free"
                                  << "That amount is already free";
    // An invalid number gives status 2, set apart from failed attempts, which give 1.
    QTest::newRow("not a number") << "x"
                                  << "" << 2 << "not a valid positive number"
                                  << "Not a valid positive number";
    QTest::newRow("zero") << "0"
                          << "" << 2 << "not a valid positive number"
                          << "Not a valid positive number";
    QTest::newRow("reservation refused") << "1"
                                         << "reserve" << 1 << "reserve failed"
                                         << "MEM_RESERVE failed";
    QTest::newRow("commit refused") << "1"
                                    << "commit" << 1 << "commit failed"
                                    << "MEM_COMMIT failed";
    // Asked again only after 64 MiB.
    QTest::newRow("room lost while writing") << "100"
                                             << "room" << 1 << "commit failed"
                                             << "MEM_COMMIT failed";
}

void tst_TerminalCommands::attemptOutcomeSetsTheExitStatus() {
    QFETCH(QString, megabytes);
    QFETCH(QString, failure);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    QFETCH(QString, said);
    // Each case runs once in text and once in JSON.
    for (const bool json : {false, true}) {
        FakeMemoryServices services;
        // No memory is available except in that row, so an attempt is never already free by
        // chance.
        services.status.dwAvailPhys = failure == "already free" ? 2 * MiB : 0;
        // A base of 0 stands for a refused reservation.
        services.reserveBase = failure == "reserve" ? 0 : 0x520000;
        services.commitSucceeds = failure != "commit";
        // −1: the room is never lost.
        services.roomGoneAtBlock = failure == "room" ? 2 : -1;
        Captured problems(STDERR_FILENO);
        Captured out(STDOUT_FILENO);
        const int exitStatus = runAttempt(services, megabytes, json);
        const QByteArray output = out.text();
        const QByteArray error = problems.text();
        QCOMPARE(exitStatus, status);
        if (json) {
            const QJsonObject result = QJsonDocument::fromJson(output).object();
            QCOMPARE(result.value("outcome").toString(), outcome);
            QCOMPARE(error, QByteArray());
        } else {
            // In text, success goes to standard output and failure to standard error; the other
            // stream must stay empty.
            QVERIFY2((status == 0 ? output : error).contains(said.toUtf8()),
                     (output + error).constData());
            QCOMPARE((status == 0 ? error : output), QByteArray());
        }
        // This is checked after every outcome, failures and refusals included.
        QVERIFY(services.booksBalance());
    }
}

void tst_TerminalCommands::stoppedAttemptGivesTheRegionBackWithCtrlCsStatus() {
    FakeMemoryServices services;
    services.duringWrite = [](std::int64_t block) {
        if (block == 3) {
            // The signal is raised partway through the writes, at block 3.
            std::raise(SIGINT);
        }
    };
    Captured out(STDOUT_FILENO);
    const int status = runAttempt(services, "100", true);
    const QJsonObject result = QJsonDocument::fromJson(out.text()).object();
    // 130 is 128 + SIGINT, the shell's status for Ctrl-C.
    QCOMPARE(status, 130);
    QCOMPARE(result.value("outcome").toString(), QString("stopped"));
    // The writes stop soon after the signal rather than run on.
    QVERIFY(services.callsOf(FakeMemoryServices::Kind::Write).size() < 1600u);
    QVERIFY(services.booksBalance());
}

QTEST_MAIN(tst_TerminalCommands)
#include "tst_terminalcommands.moc"
