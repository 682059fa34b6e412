// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <cmath>
#include <cstdlib>

#include "OptionAnswer.h"
#include "TerminalCommands.h"
#include "createMemoryServices.h"

namespace {

// The one-line synopsis that every refusal prints after its reason, on the same line, so a refused
// command shows both the problem and the whole syntax.
constexpr const char* usage =
    "Usage: memstatus [--help | --version | --status [--format FORMAT] [--output FILE] "
    "[--interval SECONDS [--count N]] | --go MEGABYTES [--json]]";

// Appended after the parser's generated option list for --help; the exit statuses listed here are
// the ones returned below (2 for any refusal) and by exitStatus in TerminalCommands.cpp, and must
// stay in step with them.
constexpr const char* helpAfterOptions =
    "\n"
    "Formats (--format):\n"
    "  text         the window's rows, then what the window has no row for (the default)\n"
    "  json         one JSON object per report: exact integers in bytes, stable keys\n"
    "  openmetrics  Prometheus' text format, for node_exporter's textfile collector\n"
    "\n"
    "Exit status:\n"
    "  0    done; for --go, that much memory is free afterwards\n"
    "  1    --go could not have the memory (\"MEM_RESERVE failed\", \"MEM_COMMIT failed\"),\n"
    "       or the output could not be written\n"
    "  2    an option, or a number of megabytes, that is not valid\n"
    "  130  stopped by Ctrl+C: --go, with the region given back, or a watch\n"
    "  143  stopped by SIGTERM, as by Ctrl+C\n"
    "\n"
    "Report bugs at: https://memstatus.org/\n";

// MEMSTATUS_VERSION is joined to the literals around it at compile time, so it must expand to a
// string literal.
constexpr const char* versionText =
    "memstatus " MEMSTATUS_VERSION
    "\n"
    "Copyright (C) 2026 memstatus developers\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The longest interval: a day, so that every system's timers can wait that long.
constexpr double longestIntervalSeconds = 24 * 60 * 60;

/// --status's options, or why they are refused.
struct ParsedStatus {
    // Filled only as far as checking got; once problem is set, the caller does not use it.
    StatusOptions options;
    // Empty means every option was accepted; the first failing check sets it and stops.
    QString problem;
};

// Checks format, then output, then interval, then count, and returns at the first refusal, so only
// one reason is ever reported; format arrives already resolved, with --json turned into "json" by
// the caller.
ParsedStatus statusOptions(const QCommandLineParser& parser, const QString& format,
                           const QCommandLineOption& output, const QCommandLineOption& interval,
                           const QCommandLineOption& count) {
    ParsedStatus parsed;
    StatusOptions& options = parsed.options;
    // "text" leaves options.format as StatusOptions sets it; any name other than the three is
    // refused.
    if (format == QLatin1String("json")) {
        options.format = ReportFormat::Json;
    } else if (format == QLatin1String("openmetrics")) {
        options.format = ReportFormat::OpenMetrics;
    } else if (format != QLatin1String("text")) {
        parsed.problem = QStringLiteral("--format takes text, json or openmetrics.");
        return parsed;
    }
    // `--output ""` counts as set but names nothing; it is refused here because writeReport takes
    // an empty path to mean standard output.
    if (parser.isSet(output)) {
        options.outputPath = parser.value(output);
        if (options.outputPath.isEmpty()) {
            parsed.problem = QStringLiteral("--output takes the name of a file.");
            return parsed;
        }
    }
    if (parser.isSet(interval)) {
        bool ok = false;
        // The C locale reads "0.5" the same under any user locale, including those that write a
        // decimal comma.
        const double seconds = QLocale::c().toDouble(parser.value(interval), &ok);
        // isfinite rejects any infinity or NaN the conversion may yield; the range check then
        // refuses, for example, 0.005 or 90000.
        if (!ok || !std::isfinite(seconds) || seconds < 0.01 || seconds > longestIntervalSeconds) {
            parsed.problem = QStringLiteral("--interval takes seconds, from 0.01 to 86400.");
            return parsed;
        }
        // Rounded to whole milliseconds: 0.0125 s gives 12.5, which llround makes 13 ms; 2.5 s
        // gives 2500 ms.
        options.interval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (parser.isSet(count)) {
        bool ok = false;
        // Only a whole number parses, so "1.5" is refused along with "0" and "-3".
        const qint64 reports = parser.value(count).toLongLong(&ok);
        if (!ok || reports < 1) {
            parsed.problem = QStringLiteral("--count takes a whole number from 1.");
            return parsed;
        }
        options.count = reports;
        // As free(1) does: a count alone reports every second.
        options.interval = options.interval.value_or(std::chrono::seconds(1));
    }
    return parsed;
}

}  // namespace

// Builds a short-lived application only to read the arguments, refuses bad combinations with
// status 2, answers help and version, and runs --status or --go; otherwise leaves the start to the
// caller.
std::optional<int> answerCommandLine(int argc, char* argv[]) {
    // QCoreApplication::arguments() needs an application object; this one needs no display and is
    // destroyed on return, so the caller can construct its own afterwards.
    const QCoreApplication parsing(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the machine's memory figures in one window and, on request, makes the system "
        "find an amount of physical memory at once. From a terminal, --status and --go do the "
        "same without a window."));
    // Not Qt's own help option, which would offer the toolkit's options too: none is taken.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    // Registered through the parser, but answered below with versionText rather than by the parser
    // itself.
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption status(
        QStringLiteral("status"),
        QStringLiteral("Prints the memory figures, what \"Go!\" would accept now and what "
                       "holds it there."));
    // The default "text" means value(format) is never empty, so formatName always holds a name.
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("Prints --status as <format>: text, json or "
                                                   "openmetrics; --go as text or json."),
                                    QStringLiteral("format"), QStringLiteral("text"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("The same as --format json."));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("Writes --status to <file> in place of standard output, replacing it "
                       "whole at each report, as node_exporter's textfile collector needs."),
        QStringLiteral("file"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("Repeats --status every <seconds> until Ctrl+C or SIGTERM."),
        QStringLiteral("seconds"));
    const QCommandLineOption count(
        QStringLiteral("count"),
        QStringLiteral("Ends the repeats after <n> reports (every second without --interval)."),
        QStringLiteral("n"));
    const QCommandLineOption go(
        QStringLiteral("go"),
        QStringLiteral("Makes the system find <megabytes> of physical memory at once, as \"Go!\" "
                       "does."),
        QStringLiteral("megabytes"));
    // help is added as a plain option, not through addHelpOption; version is already in the parser
    // from addVersionOption.
    parser.addOptions({help, status, format, json, output, interval, count, go});
    // parse, not process: process would print and exit by itself on an error, whereas here every
    // error gets the usage line and status 2.
    const bool parsed = parser.parse(QCoreApplication::arguments());
    // --json decides formatName; a --format that says otherwise is refused just below.
    QString formatName = parser.isSet(json) ? QStringLiteral("json") : parser.value(format);
    QString problem = parser.errorText();
    // The chain reports only the first conflict; on a parse failure problem already holds the
    // parser's errorText.
    if (!parsed) {
        // Qt's own words for an option it does not know or a value that is missing.
    } else if (!parser.positionalArguments().isEmpty()) {
        problem = QStringLiteral("no arguments are taken.");
    } else if (parser.isSet(json) && parser.isSet(format) && parser.value(format) != formatName) {
        problem =
            QStringLiteral("--json and --format %1 do not go together.").arg(parser.value(format));
    } else if (parser.isSet(status) && parser.isSet(go)) {
        problem = QStringLiteral("--status and --go do not go together.");
    } else if (!parser.isSet(status) &&
               (parser.isSet(output) || parser.isSet(interval) || parser.isSet(count))) {
        problem = QStringLiteral("--output, --interval and --count go with --status.");
    } else if (!parser.isSet(status) && !parser.isSet(go) &&
               (parser.isSet(json) || parser.isSet(format))) {
        problem = QStringLiteral("--format and --json go with --status or --go.");
    } else if (parser.isSet(go) && formatName == QLatin1String("openmetrics")) {
        problem = QStringLiteral("--go writes text or json.");
    }
    ParsedStatus statusParsed;
    // The --status options are checked only after every combination check passed, so a refusal
    // never carries two reasons.
    if (problem.isEmpty() && parser.isSet(status)) {
        statusParsed = statusOptions(parser, formatName, output, interval, count);
        problem = statusParsed.problem;
    }
    // Every refusal ends here with status 2 and one line, "memstatus: reason usage", sent as a
    // Problem answer.
    if (!parsed || !problem.isEmpty()) {
        const QString line =
            QStringLiteral("memstatus: %1 %2\n").arg(problem, QLatin1String(usage));
        answerOptions(line.toStdString(), AnswerKind::Problem);
        return 2;
    }
    // Help is answered before version and before the commands, so --help wins whatever else is
    // given; a failed write gives status 1.
    if (parser.isSet(help)) {
        return answerOptions(parser.helpText().toStdString() + helpAfterOptions, AnswerKind::Output)
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    if (parser.isSet(version)) {
        return answerOptions(versionText, AnswerKind::Output) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // Memory services are created only for the two commands that read memory; help and version
    // never touch them.
    if (parser.isSet(status) || parser.isSet(go)) {
        const auto services = createMemoryServices();
        return parser.isSet(status)
                   ? printStatus(*services, statusParsed.options)
                   : runAttempt(*services, parser.value(go), formatName == QLatin1String("json"));
    }
    // No option at all: the caller goes on to open the window.
    return std::nullopt;
}
