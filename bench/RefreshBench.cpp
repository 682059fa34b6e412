// SPDX-License-Identifier: GPL-3.0-or-later
#include "RefreshBench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "CaretBlinkTimeout.h"
#include "LinuxMemoryServices.h"
#include "MemInfo.h"
#include "StatisticsPanel.h"
#include "Stopwatch.h"
#include "frmTessik.h"

namespace {

// With seven rounds, spreadOf takes values[3] as the median, which is the fourth of the seven
// sorted figures.
constexpr int rounds = 7;
constexpr int refreshesPerRound = 20000;

// What any reader of the figures must pay: open, read, close and parse /proc/meminfo.
MemInfo bareMeminfo() {
    // A single read of up to 8192 bytes. A failed open or read gives a negative length, which
    // reaches the parser as an empty view rather than as a huge size.
    char text[8192];
    const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    const ssize_t length = read(fd, text, sizeof text);
    close(fd);
    return parseMemInfo({text, length > 0 ? std::size_t(length) : 0});
}

// The process's user plus system time in seconds, counting all its threads. For example, 1 s
// 250000 µs of user time and 0 s 500000 µs of system time give 1.75.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A nested loop that runs the window's timers, repaints and refreshes until the single-shot timer
// quits it.
void runEventLoop(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop for `span`; returns the CPU share of one core, in percent.
double cpuShareWhileRunning(std::chrono::milliseconds span) {
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    runEventLoop(span);
    // For example, 0.3 s of CPU over 60 s of wall time gives 0.5. Other threads' time is counted
    // too, so the figure can pass 100.
    return 100 * (cpuSeconds() - cpuBefore) / secondsSince(start);
}

// How long a key press waits in the queue before the window gets it.
class KeyLatency : public QObject {
public:
    // Each of the 50 Shift presses is timed from posting until this filter sees it, which happens
    // before the widget itself handles it.
    double median(QWidget* target) {
        target->installEventFilter(this);
        std::vector<double> waits;
        for (int i = 0; i < 50; ++i) {
            delivered_ = false;
            posted_ = std::chrono::steady_clock::now();
            QApplication::postEvent(target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
            while (!delivered_) {
                // WaitForMoreEvents sleeps until something arrives, so the wait is not spent
                // spinning.
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            waits.push_back(secondsSince(posted_));
        }
        target->removeEventFilter(this);
        return spreadOf(waits).median;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            delivered_ = true;
        }
        // Returning false passes the press on to the box, so the filter only watches.
        return false;
    }

private:
    std::chrono::steady_clock::time_point posted_;
    bool delivered_ = false;
};

}  // namespace

void benchRefresh() {
    LinuxMemoryServices services;
    StatisticsPanel panel(nullptr);
    std::vector<double> refreshes, bares, ratios;
    // Summing memFree makes each bare read's result used.
    std::uint64_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < refreshesPerRound; ++i) {
            panel.showMemoryStatus(services.memoryStatus());  // what every refresh does
        }
        // Microseconds per refresh: the round's seconds ÷ 20000 × 1e6.
        refreshes.push_back(secondsSince(start) / refreshesPerRound * 1e6);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < refreshesPerRound; ++i) {
            sink += bareMeminfo().memFree;
        }
        bares.push_back(secondsSince(start) / refreshesPerRound * 1e6);
        // Dividing within one round keeps drift between rounds out of the ratio.
        ratios.push_back(refreshes.back() / bares.back());
    }
    const Spread ratio = spreadOf(ratios);
    std::printf(
        "\nOne refresh (sample + fourteen labels) against one bare open, read, close and\n"
        "parse of /proc/meminfo, %d rounds of %d, µs\n\n",
        rounds, refreshesPerRound);
    std::printf("| refresh, median | bare read, median | refresh ÷ bare, min / median / max |\n");
    std::printf("|---|---|---|\n");
    std::printf("| %.2f | %.2f | %.3f / %.3f / %.3f |\n", spreadOf(refreshes).median,
                spreadOf(bares).median, ratio.min, ratio.median, ratio.max);
    std::fflush(stdout);
    if (sink == 1) {
        std::puts("");  // keeps the bare reads from being optimised away
    }

    const CaretBlinkTimeout caretBlinkTimeout(CaretBlinkTimeout::desktopTimeout);  // as in main
    frmTessik window(services);
    window.show();
    auto* interval = window.findChild<QLineEdit*>("txtRefresh");
    std::printf(
        "\nThe window left alone with the caret in the interval box, 60 s at each period once\n"
        "the caret holds still (offscreen: no display server to talk to)\n\n");
    std::printf("| period | CPU share of one core | key press waits, median |\n|---|---|---|\n");
    for (const char* period : {"1000", "1"}) {
        interval->setText(period);
        // The caret blinks until the desktop timeout passes. Waiting one second beyond it keeps
        // blink repaints out of the measured share.
        runEventLoop(CaretBlinkTimeout::desktopTimeout + std::chrono::seconds(1));
        const double share = cpuShareWhileRunning(std::chrono::seconds(60));
        // The event loop has just run idle, so this measures a press's wait with the refresh timer
        // at this period.
        const double wait = KeyLatency().median(interval);
        std::printf("| %s ms | %.3f%% | %.1f µs |\n", period, share, wait * 1e6);
        std::fflush(stdout);
    }
}
