// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalCommands.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "FreeMemoryAttempt.h"
#include "OptionAnswer.h"
#include "ReportOutput.h"
#include "StopRequest.h"
#include "TerminalNumbers.h"
#include "TextServices.h"

namespace {

using namespace std::chrono_literals;

// As a shell reports a program that SIGPIPE ended, which is how most tools end when their
// reader goes away.
constexpr int readerGoneStatus = 141;

// A terminal shows 60 frames a second or so; the room is asked about at least that often.
constexpr std::chrono::nanoseconds terminalFrame = 16ms;

/// The attempt as a terminal shows it: a bar on standard error, where that is a terminal.
class TerminalObserver final : public AttemptObserver {
public:
    // blockCount is the request's number of blocks; the bar is drawn only where showBar is true.
    TerminalObserver(std::int64_t blockCount, bool showBar)
        : blockCount_(blockCount), showBar_(showBar) {}

    void reserved(std::uintptr_t) override {}
    // The percentage is whole, and the bar is redrawn only when it changes, which is at most 101
    // times. At 55 % there are 22 '#' and 18 spaces.
    void progressed(std::int64_t blocksDone) override {
        const int percent = static_cast<int>(blocksDone * 100 / blockCount_);
        if (showBar_ && percent != shownPercent_) {
            shownPercent_ = percent;
            const int filled = percent * 40 / 100;
            const std::string bar = "\r[" + std::string(filled, '#') +
                                    std::string(40 - filled, ' ') + "] " + std::to_string(percent) +
                                    "%";
            // A leading carriage return makes each bar overwrite the last one on standard error.
            answerOptions(bar, AnswerKind::Problem);
        }
    }
    void lookAround() override {}
    // The attempt polls this, so Ctrl+C or SIGTERM caught by watchStopRequests() ends it.
    bool stopRequested() override { return stopRequestStatus() != 0; }

    void clear() {
        if (showBar_ && shownPercent_ >= 0) {
            // 48 spaces cover the widest bar, "[" plus 40 plus "] " plus "100%", which is 47
            // characters. The bar is wiped only if one was drawn.
            answerOptions("\r" + std::string(48, ' ') + "\r", AnswerKind::Problem);
        }
    }

private:
    std::int64_t blockCount_;
    bool showBar_;
    int shownPercent_ = -1;
};

// The words given as "outcome" in --go's JSON.
const char* outcomeKey(AttemptOutcome outcome) {
    switch (outcome) {
        case AttemptOutcome::Done:
            return "done";
        case AttemptOutcome::NotPositive:
            return "not a valid positive number";
        case AttemptOutcome::AlreadyFree:
            return "already free";
        case AttemptOutcome::ReserveFailed:
            return "reserve failed";
        case AttemptOutcome::CommitFailed:
            return "commit failed";
        case AttemptOutcome::Stopped:
            return "stopped";
    }
    return "";
}

// Matches the exit statuses listed in --help. A stop passes on whatever stopRequestStatus() holds
// for the signal that came.
int exitStatus(AttemptOutcome outcome) {
    switch (outcome) {
        case AttemptOutcome::Done:
        case AttemptOutcome::AlreadyFree:
            return 0;
        case AttemptOutcome::ReserveFailed:
        case AttemptOutcome::CommitFailed:
            return 1;
        case AttemptOutcome::NotPositive:
            return 2;
        case AttemptOutcome::Stopped:
            // Stopped is only reached after watchStopRequests(), so a request has been recorded.
            return stopRequestStatus();
    }
    return 1;
}

}  // namespace

int printStatus(MemoryServices& services, const StatusOptions& options) {
    // Signals are caught only for a watch; a single report keeps the default handling.
    if (options.interval) {
        watchStopRequests();
    }
    auto nextReport = std::chrono::steady_clock::now();
    // With no interval there is one report. An interval without --count runs until a stop, the
    // reader going away or a failed write.
    const qint64 reports =
        options.interval ? options.count.value_or(std::numeric_limits<qint64>::max()) : 1;
    for (qint64 done = 0; done < reports; ++done) {
        if (done > 0) {
            // On the beat. After a stall (the process stopped, say), the beats it missed are
            // skipped rather than all reported at once.
            const auto interval = *options.interval;
            nextReport += interval;
            const auto now = std::chrono::steady_clock::now();
            if (nextReport < now) {
                // Duration division truncates. With a 1 s interval, nextReport at 11 s and now at
                // 13.4 s, it adds (2 + 1) s, so the next report falls at 14 s.
                nextReport += ((now - nextReport) / interval + 1) * interval;
            }
            // The second argument says whether reports go to standard output. The wait can end
            // early for a stop request or, per ReaderGone, for a reader that is gone.
            switch (waitUntil(nextReport, options.outputPath.isEmpty())) {
                case WaitEnd::StopRequest:
                    return stopRequestStatus();
                case WaitEnd::ReaderGone:
                    return readerGoneStatus;
                case WaitEnd::Deadline:
                    break;
            }
        }
        QByteArray report = formatStatusReport(takeStatusReport(services), options.format);
        if (done > 0 && options.format == ReportFormat::Text && options.outputPath.isEmpty()) {
            // A blank line separates text reports on standard output only; a file is replaced
            // whole at each report, so it takes none.
            report.prepend('\n');
        }
        // After the first report, a FIFO's or a socket's reader not there has gone.
        switch (writeReport(report, options.outputPath,
                            done > 0 ? ReaderExpected::AlreadyThere : ReaderExpected::MayCome)) {
            case ReportFileResult::End::Written:
                break;
            case ReportFileResult::End::Failed:
                // A write failure has already been described on standard error by writeReport().
                return 1;
            case ReportFileResult::End::ReaderGone:
                return readerGoneStatus;
            case ReportFileResult::End::Stopped:
                return stopRequestStatus();
        }
    }
    return 0;
}

int runAttempt(MemoryServices& services, const QString& megabytesText, bool json) {
    // Granularity and free memory are read before the request is sized, so freeBefore is the
    // figure the request is checked against.
    const std::int32_t granularity = services.systemInfo().dwAllocationGranularity;
    const std::uint64_t freeBefore = services.memoryStatus().dwAvailPhys;
    // What the box would not take as a number is no valid positive number either.
    const std::optional<std::int32_t> megabytes = textToInt32(megabytesText);
    // Text that is not an int32 number is sized as 0 megabytes.
    const FreeMemoryRequest request = sizeFreeMemoryRequest(megabytes.value_or(0), granularity);
    // Only Done lets the attempt run; any other outcome is reported without touching memory.
    AttemptOutcome outcome = checkFreeMemoryRequest(request, freeBefore);

    std::optional<std::uint64_t> baseAddress;
    std::optional<std::uint64_t> freeAfter;
    std::chrono::nanoseconds took{};
    if (outcome == AttemptOutcome::Done) {
        // Signals are caught only once memory is about to be taken, so Ctrl+C can end the attempt
        // and let it give the region back.
        watchStopRequests();
        // No bar with --json, nor where standard error is not a terminal.
        TerminalObserver observer(request.blockCount,
                                  !json && answersReachTerminal(AnswerKind::Problem));
        FreeMemoryAttempt attempt(services, granularity, terminalFrame);
        const auto start = std::chrono::steady_clock::now();
        outcome = attempt.run(request, observer);
        took = std::chrono::steady_clock::now() - start;
        // The bar is wiped before any result is written, so the two never share a line.
        observer.clear();
        // A base address of 0 counts as none and gives null in the JSON.
        if (attempt.baseAddress() != 0) {
            baseAddress = attempt.baseAddress();
        }
        // Measured only after an attempt ran; otherwise freeAfter stays empty and is null in the
        // JSON.
        freeAfter = services.memoryStatus().dwAvailPhys;
    }

    // JSON is written for every outcome, failures included, and the exit status still follows the
    // outcome.
    if (json) {
        const QJsonObject object{
            {QLatin1String("outcome"), QLatin1String(outcomeKey(outcome))},
            {QLatin1String("message"), QLatin1String(attemptMessage(outcome))},
            {QLatin1String("blocks"), std::max<qint64>(request.blockCount, 0)},
            {QLatin1String("bytes"), std::max<qint64>(request.allocBytes, 0)},
            {QLatin1String("baseAddress"), jsonNumber(baseAddress)},
            {QLatin1String("nanoseconds"), static_cast<qint64>(took.count())},
            {QLatin1String("freeBefore"), jsonNumber(freeBefore)},
            {QLatin1String("freeAfter"), jsonNumber(freeAfter)},
        };
        // A failed write gives 1, whatever the outcome was.
        if (writeReport(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n') !=
            ReportFileResult::End::Written) {
            return 1;
        }
        return exitStatus(outcome);
    }
    if (outcome == AttemptOutcome::Stopped) {
        answerOptions(QStringLiteral("memstatus: stopped; the region at %1 is given back\n")
                          .arg(terminalNumber(*baseAddress))
                          .toStdString(),
                      AnswerKind::Problem);
    } else if (outcome != AttemptOutcome::Done && outcome != AttemptOutcome::AlreadyFree) {
        answerOptions(std::string(attemptMessage(outcome)) + '\n', AnswerKind::Problem);
    } else {
        // The window's result line, then what it took; or that the amount is already free.
        const QString result =
            outcome == AttemptOutcome::AlreadyFree
                ? QString::fromLatin1(attemptMessage(outcome)) + '\n'
                : terminalNumber(request.blockCount) + QStringLiteral(" Pages = ") +
                      terminalNumber(request.allocBytes) + QStringLiteral(" Bytes at address ") +
                      terminalNumber(*baseAddress) + '\n' +
                      QStringLiteral("written in %1 s; free memory %2 before, %3 after\n")
                          .arg(std::chrono::duration<double>(took).count(), 0, 'f', 3)
                          .arg(terminalBytes(freeBefore), terminalBytes(*freeAfter));
        if (writeReport(result.toUtf8()) != ReportFileResult::End::Written) {
            return 1;
        }
    }
    // The same status as the JSON path gives for the same outcome.
    return exitStatus(outcome);
}
