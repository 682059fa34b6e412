// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "FreeMemoryAttempt.h"
#include "OptionAnswer.h"
#include "StatisticsRows.h"
#include "StopRequest.h"
#include "TextServices.h"

namespace {

using namespace std::chrono_literals;

// 1,048,576 bytes; the budget is shown in whole MB, so 3,221,225,472 bytes reads 3,072 MB.
constexpr std::uint64_t MiB = 1024 * 1024;

// A terminal shows 60 frames a second or so; the room is asked about at least that often.
constexpr std::chrono::nanoseconds terminalFrame = 16ms;

// Zero is written "0" directly rather than passed to groupedNumberText.
QString grouped(std::uint64_t value) {
    return value == 0 ? QStringLiteral("0") : groupedNumberText(value);
}

QString bytes(std::uint64_t value) {
    return grouped(value) + QStringLiteral(" Bytes");
}

/// One JSON object, written as it goes: stable keys, exact integers.
class JsonObject {
public:
    // Integers go out as exact decimal text, never through a double, so values above 2^53 stay
    // exact; an empty optional becomes JSON null.
    void add(const char* key, std::uint64_t value) { add(key, std::to_string(value)); }
    void add(const char* key, std::optional<std::uint64_t> value) {
        add(key, value ? std::to_string(*value) : std::string("null"));
    }
    void addText(const char* key, std::string_view value) {
        // The texts are the program's own: no quote or control character to escape.
        std::string json = "null";
        // An empty text becomes null, not "": printStatus relies on this to write an absent
        // guardsOutOfSight as null.
        if (!value.empty()) {
            json.assign(1, '"').append(value).append(1, '"');
        }
        add(key, json);
    }
    // One object per line, so a stream of reports can be read line by line.
    std::string text() const { return "{" + members_ + "}\n"; }

private:
    void add(const char* key, const std::string& json) {
        // The first member has no leading comma: adding "a" as 1 then "b" as 2 gives {"a": 1, "b":
        // 2}.
        members_ += (members_.empty() ? "\"" : ", \"") + std::string(key) + "\": " + json;
    }
    std::string members_;
};

// PSI figures come with two decimals: in hundredths of a percent they are exact integers.
std::optional<std::uint64_t> hundredths(std::optional<double> percent) {
    // Rounds to the nearest hundredth: 12.34 may come out as 1233.9999 after multiplying, and
    // adding 0.5 before truncating still gives 1234.
    return percent ? std::optional(static_cast<std::uint64_t>(*percent * 100 + 0.5)) : std::nullopt;
}

QString pressureText(std::optional<double> percent) {
    // "?" where the figure is not available.
    return percent ? QString::number(*percent, 'f', 2) + QStringLiteral(" %") : QStringLiteral("?");
}

void say(const QString& text, AnswerKind kind = AnswerKind::Output) {
    answerOptions(text.toStdString(), kind);
}

/// The attempt as a terminal shows it: a bar on standard error, where that is a terminal.
class TerminalObserver final : public AttemptObserver {
public:
    // progressed divides by blockCount_, so it must not be zero; runAttempt constructs this only
    // when the request has passed its check.
    TerminalObserver(std::int64_t blockCount, bool showBar)
        : blockCount_(blockCount), showBar_(showBar) {}

    void reserved(std::uintptr_t) override {}
    void progressed(std::int64_t blocksDone) override {
        // 37 of 200 blocks gives 18 %; the bar is redrawn only when the percent changes, so at
        // most 101 times however many blocks there are.
        const int percent = static_cast<int>(blocksDone * 100 / blockCount_);
        if (showBar_ && percent != shownPercent_) {
            shownPercent_ = percent;
            // A 40-column bar: at 18 %, 7 '#' then 33 spaces; the leading "\r" returns to the
            // line's start, so each redraw overwrites the last.
            const int filled = percent * 40 / 100;
            const std::string bar = "\r[" + std::string(filled, '#') +
                                    std::string(40 - filled, ' ') + "] " + std::to_string(percent) +
                                    "%";
            answerOptions(bar, AnswerKind::Problem);
        }
    }
    void lookAround() override {}
    bool stopRequested() override { return stopRequestStatus() != 0; }

    void clear() {
        if (showBar_ && shownPercent_ >= 0) {
            // 48 spaces cover the widest bar, "[" plus 40 columns plus "] 100%", 47 characters;
            // nothing is cleared if no bar was ever drawn.
            answerOptions("\r" + std::string(48, ' ') + "\r", AnswerKind::Problem);
        }
    }

private:
    std::int64_t blockCount_;
    bool showBar_;
    int shownPercent_ = -1;
};

// The values of "outcome" in --go's JSON; the empty text after the switch becomes null through
// addText.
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

// The statuses that helpAfterOptions lists; a stopped attempt takes whatever stopRequestStatus
// reports for the signal, and any value outside the cases gives 1.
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
            return stopRequestStatus();
    }
    return 1;
}

}  // namespace

// Reads the system info, the status and the room once each, so every row comes from the same
// moment.
int printStatus(MemoryServices& services, bool json) {
    const std::int32_t granularity = services.systemInfo().dwAllocationGranularity;
    const MemoryStatus status = services.memoryStatus();
    const MemoryRoom room = services.room();
    const auto figures = statisticsFigures(status, granularity);
    if (json) {
        static const char* const keys[] = {
            "memoryLoad",    "totalPhys",    "availPhys",    "totalPageFile",
            "availPageFile", "totalVirtual", "availVirtual", "allocationGranularity"};
        JsonObject object;
        // keys are matched to the figures by position, so the order statisticsFigures returns must
        // be the order of keys.
        for (int row = 0; row < 8; ++row) {
            object.add(keys[row], figures[row]);
        }
        object.add("goBudget", room.budget);
        object.add("groupLimit", room.groupLimit);
        object.add("groupRoom", room.groupRoom);
        object.add("diskSwapTotal", room.diskSwapTotal);
        object.add("diskSwapFree", room.diskSwapFree);
        object.add("memorySwapTotal", room.memorySwapTotal);
        object.add("memorySwapFree", room.memorySwapFree);
        object.add("zswapPool", room.zswapPool);
        object.add("pressureSomeAvg10Hundredths", hundredths(room.pressureSomeAvg10));
        object.add("pressureFullAvg10Hundredths", hundredths(room.pressureFullAvg10));
        object.add("commitLimit", room.commitLimit);
        object.add("commitHeadroom", room.commitHeadroom);
        object.addText("guardsOutOfSight", room.guardsOutOfSight.value_or(""));
        answerOptions(object.text(), AnswerKind::Output);
        return 0;
    }
    const QString separator = systemGroupSeparator();
    QString text;
    // Captions are padded to 30 columns so the values line up.
    const auto line = [&text](const QString& caption, const QString& value) {
        text += caption.leftJustified(30) + value + QLatin1Char('\n');
    };
    for (int row = 0; row < 8; ++row) {
        line(statisticsCaptions()[row], statisticsValue(row, figures[row], separator));
    }
    text += QLatin1Char('\n');
    line(QStringLiteral("\"Go!\" would accept"),
         grouped(room.budget / MiB) + QStringLiteral(" MB (") + bytes(room.budget) + ')');
    line(QStringLiteral("Memory control group"),
         room.groupLimit ? QStringLiteral("limit ") + bytes(*room.groupLimit) +
                               QStringLiteral(", room ") + bytes(room.groupRoom.value_or(0))
                         : QStringLiteral("none limits this program"));
    line(QStringLiteral("Swap on disk"),
         bytes(room.diskSwapTotal) + QStringLiteral(", free ") + bytes(room.diskSwapFree));
    line(QStringLiteral("Swap in memory (zram)"),
         bytes(room.memorySwapTotal) + QStringLiteral(", free ") + bytes(room.memorySwapFree));
    line(QStringLiteral("zswap pool"),
         room.zswapPool ? bytes(*room.zswapPool) : QStringLiteral("off"));
    line(QStringLiteral("Memory pressure (avg10)"),
         QStringLiteral("some ") + pressureText(room.pressureSomeAvg10) +
             QStringLiteral(", full ") + pressureText(room.pressureFullAvg10));
    // The commit line appears only when a strict commit limit exists; an unknown headroom shows as
    // 0.
    if (room.commitLimit) {
        line(QStringLiteral("Commit limit (strict)"), bytes(*room.commitLimit) +
                                                          QStringLiteral(", headroom ") +
                                                          bytes(room.commitHeadroom.value_or(0)));
    }
    if (room.guardsOutOfSight) {
        line(QStringLiteral("Memory guards"),
             QStringLiteral("out of sight (%1): earlyoom's default lines assumed")
                 .arg(QLatin1String(room.guardsOutOfSight->data(),
                                    qsizetype(room.guardsOutOfSight->size()))));
    }
    say(text);
    return 0;
}

int runAttempt(MemoryServices& services, const QString& megabytesText, bool json) {
    const std::int32_t granularity = services.systemInfo().dwAllocationGranularity;
    // Read once, before anything is allocated: shown in the result and given to the check.
    const std::uint64_t freeBefore = services.memoryStatus().dwAvailPhys;
    // What the box would not take as a number is no valid positive number either.
    const std::optional<std::int32_t> megabytes = textToInt32(megabytesText);
    const FreeMemoryRequest request = sizeFreeMemoryRequest(megabytes.value_or(0), granularity);
    // Only Done goes on to allocate; any other outcome is reported as it stands, with baseAddress
    // and freeAfter null and took zero.
    AttemptOutcome outcome = checkFreeMemoryRequest(request, freeBefore);

    std::optional<std::uint64_t> baseAddress;
    std::optional<std::uint64_t> freeAfter;
    std::chrono::nanoseconds took{};
    if (outcome == AttemptOutcome::Done) {
        // Started before the attempt, so that stopRequested can see a Ctrl+C or SIGTERM at every
        // look around.
        watchStopRequests();
        TerminalObserver observer(request.blockCount,
                                  !json && answersReachTerminal(AnswerKind::Problem));
        FreeMemoryAttempt attempt(services, granularity, terminalFrame);
        const auto start = std::chrono::steady_clock::now();
        outcome = attempt.run(request, observer);
        took = std::chrono::steady_clock::now() - start;
        // Cleared before the result is printed, so the result line does not land after a
        // half-drawn bar.
        observer.clear();
        // A zero address is taken as no region and leaves baseAddress empty, which JSON writes as
        // null.
        if (attempt.baseAddress() != 0) {
            baseAddress = attempt.baseAddress();
        }
        freeAfter = services.memoryStatus().dwAvailPhys;
    }

    if (json) {
        JsonObject object;
        object.addText("outcome", outcomeKey(outcome));
        object.addText("message", attemptMessage(outcome));
        // Clamped at 0 so that a negative count from sizing a refused request is written as 0
        // rather than wrapped to a huge unsigned value.
        object.add("blocks",
                   static_cast<std::uint64_t>(std::max<std::int64_t>(request.blockCount, 0)));
        object.add("bytes",
                   static_cast<std::uint64_t>(std::max<std::int64_t>(request.allocBytes, 0)));
        object.add("baseAddress", baseAddress);
        object.add("nanoseconds", static_cast<std::uint64_t>(took.count()));
        object.add("freeBefore", freeBefore);
        object.add("freeAfter", freeAfter);
        answerOptions(object.text(), AnswerKind::Output);
        return exitStatus(outcome);
    }
    // A finished attempt and AlreadyFree (status 0) go to Output; Stopped and the failures go to
    // Problem.
    if (outcome == AttemptOutcome::Done) {
        // The window's result line, then what it took.
        say(grouped(request.blockCount) + QStringLiteral(" Pages = ") +
            grouped(request.allocBytes) + QStringLiteral(" Bytes at address ") +
            grouped(*baseAddress) + '\n' +
            QStringLiteral("written in %1 s; free memory %2 before, %3 after\n")
                .arg(std::chrono::duration<double>(took).count(), 0, 'f', 3)
                .arg(bytes(freeBefore), bytes(*freeAfter)));
    } else if (outcome == AttemptOutcome::Stopped) {
        say(QStringLiteral("memstatus: stopped; the region at %1 is given back\n")
                .arg(grouped(*baseAddress)),
            AnswerKind::Problem);
    } else {
        say(QString::fromLatin1(attemptMessage(outcome)) + '\n',
            outcome == AttemptOutcome::AlreadyFree ? AnswerKind::Output : AnswerKind::Problem);
    }
    return exitStatus(outcome);
}
