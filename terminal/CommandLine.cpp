// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <cmath>
#include <cstdlib>

#include "OptionAnswer.h"
#include "ReportOutput.h"
#include "TerminalCommands.h"

namespace {

// Follows the problem on the same line of standard error whenever the command line is refused, and
// the exit status is then 2.
constexpr const char* usage =
    "Usage: memstatus [--help | --version | --status [--format FORMAT] [--output FILE] "
    "[--interval SECONDS [--count N]] | --go MEGABYTES [--format FORMAT | --json]]";

// Follows the option list that QCommandLineParser writes for --help. The statuses listed here are
// the ones answerArguments(), printStatus() and runAttempt() return.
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
    "  141  a watch whose reader went away (as \"| head -1\" does); 1 on Windows\n";

// Where the build names one.
constexpr std::string_view bugReports = MEMSTATUS_BUG_REPORTS;

// Written as it stands for --version, in place of the parser's own version text. MEMSTATUS_VERSION
// has to be a string literal, since it is joined to the text around it at compile time.
constexpr const char* versionText =
    "memstatus " MEMSTATUS_VERSION
    "\n"
    "Copyright (C) 2026 memstatus developers\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The longest interval: a day, so that every system's timers can wait that long.
constexpr double longestIntervalSeconds = 24 * 60 * 60;

/// The options that the command line takes besides --help and --version.
struct Options {
    // A flag without a value; mismatch() and answerArguments() ask only whether it is set.
    QCommandLineOption status{
        QStringLiteral("status"),
        QStringLiteral("Prints the memory figures, what \"Go!\" would accept now and what holds it "
                       "there.")};
    // Has a default of "text", so value() gives "text" where --format is absent, while isSet()
    // stays false. mismatch() relies on that to tell a given --format from the default.
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("Prints --status as <format>: text, json or "
                                             "openmetrics; --go as text or json."),
                              QStringLiteral("format"), QStringLiteral("text")};
    // A flag only; formatName() lets it stand for "--format json".
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("The same as --format json.")};
    // Its value is checked for emptiness in statusOptions(), since "--output=" parses as set with
    // an empty value.
    QCommandLineOption output{
        QStringLiteral("output"),
        QStringLiteral("Writes --status to <file> in place of standard output, replacing it "
                       "whole at each report, as node_exporter's textfile collector needs, with "
                       "its owner, group and mode kept; a device, FIFO or socket is written in "
                       "place."),
        QStringLiteral("file")};
    // Read as a decimal number of seconds in statusOptions(), so fractions such as 0.5 are taken.
    QCommandLineOption interval{
        QStringLiteral("interval"),
        QStringLiteral("Repeats --status every <seconds> until Ctrl+C or SIGTERM."),
        QStringLiteral("seconds")};
    // Read as a 64-bit whole number in statusOptions(); it also turns a single report into a
    // watch.
    QCommandLineOption count{
        QStringLiteral("count"),
        QStringLiteral("Ends the repeats after <n> reports (every second without --interval)."),
        QStringLiteral("n")};
    // The value is handed to runAttempt() as text and is only read as a number there.
    QCommandLineOption go{
        QStringLiteral("go"),
        QStringLiteral("Makes the system find <megabytes> of physical memory at once, as \"Go!\" "
                       "does."),
        QStringLiteral("megabytes")};
};

// --json wins over --format here. A --format other than json beside --json never reaches this,
// because mismatch() refuses it first.
QString formatName(const QCommandLineParser& parser, const Options& options) {
    return parser.isSet(options.json) ? QStringLiteral("json") : parser.value(options.format);
}

// What of a parsed command line does not go together, in words; empty where all does.
QString mismatch(const QCommandLineParser& parser, const Options& options) {
    // The checks run in this order and the first that fails is the one reported. For "--go 5
    // --status --json --format xml", the --json/--format clash is named, not --status with --go.
    const bool status = parser.isSet(options.status);
    const bool go = parser.isSet(options.go);
    // Any word that is not an option, such as "memstatus 5", is refused before anything else.
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("no arguments are taken.");
    }
    // "--json --format json" is accepted, since both ask for the same thing.
    if (parser.isSet(options.json) && parser.isSet(options.format) &&
        parser.value(options.format) != QLatin1String("json")) {
        return QStringLiteral("--json and --format %1 do not go together.")
            .arg(parser.value(options.format));
    }
    if (status && go) {
        return QStringLiteral("--status and --go do not go together.");
    }
    // Without --status, these three are refused even beside --go, which has no use for them.
    if (!status && (parser.isSet(options.output) || parser.isSet(options.interval) ||
                    parser.isSet(options.count))) {
        return QStringLiteral("--output, --interval and --count go with --status.");
    }
    // With neither --status nor --go, a format would go unused, because the window opens or --help
    // answers instead.
    if (!status && !go && (parser.isSet(options.json) || parser.isSet(options.format))) {
        return QStringLiteral("--format and --json go with --status or --go.");
    }
    // The default "text" and "json" pass; only OpenMetrics is refused for --go.
    if (go && formatName(parser, options) == QLatin1String("openmetrics")) {
        return QStringLiteral("--go writes text or json.");
    }
    return {};
}

/// --status's options, or why they are refused.
struct ParsedStatus {
    StatusOptions options;
    QString problem;
};

// Fills the options in the order format, output, interval, count. It stops at the first problem,
// leaving the later fields unset, and the caller then reads only the problem.
ParsedStatus statusOptions(const QCommandLineParser& parser, const Options& given) {
    ParsedStatus parsed;
    StatusOptions& options = parsed.options;
    const QString format = formatName(parser, given);
    if (format == QLatin1String("json")) {
        options.format = ReportFormat::Json;
    } else if (format == QLatin1String("openmetrics")) {
        options.format = ReportFormat::OpenMetrics;
    } else if (format != QLatin1String("text")) {
        parsed.problem = QStringLiteral("--format takes text, json or openmetrics.");
        return parsed;
    }
    if (parser.isSet(given.output)) {
        options.outputPath = parser.value(given.output);
        if (options.outputPath.isEmpty()) {
            parsed.problem = QStringLiteral("--output takes the name of a file.");
            return parsed;
        }
    }
    if (parser.isSet(given.interval)) {
        bool ok = false;
        // The C locale keeps '.' as the decimal point whatever the user's locale, so "0.5" means
        // half a second everywhere.
        const double seconds = QLocale::c().toDouble(parser.value(given.interval), &ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.01 || seconds > longestIntervalSeconds) {
            parsed.problem = QStringLiteral("--interval takes seconds, from 0.01 to 86400.");
            return parsed;
        }
        // Rounded to the nearest millisecond, so 1.2345 seconds becomes 1235 ms.
        options.interval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (parser.isSet(given.count)) {
        bool ok = false;
        // "0", "-3", "1.5" and "1e3" all fail here; only a plain whole number of 1 or more passes.
        const qint64 reports = parser.value(given.count).toLongLong(&ok);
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

// The QCoreApplication exists only for this call, so that QCoreApplication::arguments() has one to
// read. It is destroyed on return, before the window's application object is made.
std::optional<int> answerCommandLine(
    int argc, char* argv[], const std::function<std::unique_ptr<MemoryServices>()>& makeServices) {
    const QCoreApplication parsing(argc, argv);
    return answerArguments(QCoreApplication::arguments(), makeServices);
}

std::optional<int> answerArguments(
    const QStringList& arguments,
    const std::function<std::unique_ptr<MemoryServices>()>& makeServices) {
    // A fresh parser for each call, so repeated calls with other arguments do not share state.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the machine's memory figures in one window and, on request, makes the system "
        "find an amount of physical memory at once. From a terminal, --status and --go do the "
        "same without a window."));
    // Not Qt's own help option, which would offer the toolkit's options too: none is taken.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    // The parser's version option gives -v and --version. Its answer is versionText below, not the
    // parser's own showVersion().
    const QCommandLineOption version = parser.addVersionOption();
    const Options options;
    parser.addOptions({help, options.status, options.format, options.json, options.output,
                       options.interval, options.count, options.go});
    // Qt's own words for an option it does not know or a value that is missing.
    QString problem = parser.parse(arguments) ? mismatch(parser, options) : parser.errorText();
    // Stays default-built unless --status is set and everything before it passed; only then is
    // status.options read.
    ParsedStatus status;
    if (problem.isEmpty() && parser.isSet(options.status)) {
        status = statusOptions(parser, options);
        problem = status.problem;
    }
    // Any problem, from the parser, mismatch() or statusOptions(), gives the same single line and
    // exit status 2.
    if (!problem.isEmpty()) {
        const QString line =
            QStringLiteral("memstatus: %1 %2\n").arg(problem, QLatin1String(usage));
        answerOptions(line.toStdString(), AnswerKind::Problem);
        return 2;
    }
    // Help and version are answered only after the checks above, so "--help --output x" is
    // refused. Where both are given, help wins.
    if (parser.isSet(help) || parser.isSet(version)) {
        QByteArray answer = parser.isSet(help) ? parser.helpText().toUtf8() + helpAfterOptions
                                               : QByteArray(versionText);
        // The "Report bugs at" line is added only to --help, and only where the build names a
        // place.
        if (parser.isSet(help) && !bugReports.empty()) {
            answer +=
                "\nReport bugs at: " + QByteArray(bugReports.data(), bugReports.size()) + '\n';
        }
        // A failed write, a closed standard output for example, ends with status 1 after
        // writeReport() has said why.
        if (writeReport(answer) != ReportFileResult::End::Written) {
            return EXIT_FAILURE;
        }
        return EXIT_SUCCESS;
    }
    if (parser.isSet(options.status)) {
        // makeServices is called only on the --status and --go paths, so --help, --version and
        // refused lines never build the memory services.
        return printStatus(*makeServices(), status.options);
    }
    if (parser.isSet(options.go)) {
        return runAttempt(*makeServices(), parser.value(options.go),
                          formatName(parser, options) == QLatin1String("json"));
    }
    // No option that ends the program was given, so the caller opens the window.
    return std::nullopt;
}
