// SPDX-License-Identifier: GPL-3.0-or-later
// The window over memory services whose writes take a millisecond a block, so that an attempt
// lasts seconds, with nothing counted as free. Prints "reserved" and "released" as the
// attempts reach them, so that a test in a real display knows when one is writing. A SIGTERM
// ends the session as it does the program's.
#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Controls.h"
#include "MemoryServices.h"
#include "TerminationRequest.h"
#include "frmTessik.h"

namespace {

class SlowServices final : public MemoryServices {
public:
    SystemInfo systemInfo() override { return {.dwAllocationGranularity = 65536}; }
    MemoryStatus memoryStatus() override {
        return {.dwMemoryLoad = 50, .dwTotalPhys = std::uint64_t{8} << 30};
    }
    MemoryRoom room() override {
        MemoryRoom room;
        room.budget = std::uint64_t{8} << 30;
        return room;
    }
    std::uintptr_t reserve(std::uint64_t) override {
        say("reserved");
        return 0x520000;
    }
    bool commit(std::uintptr_t, std::uint64_t) override { return true; }
    bool canStillBack(std::uint64_t) override { return true; }
    void write(std::uintptr_t, const void*, std::uint64_t) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void decommit(std::uintptr_t, std::uint64_t) override {}
    void release(std::uintptr_t, std::uint64_t) override { say("released"); }

private:
    static void say(const char* what) {
        std::puts(what);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: slow_attempt MEGABYTES\n", stderr);
        return 2;
    }
    SlowServices services;
    frmTessik window(services);
    control<QLineEdit>(window, "txtMB")->setText(QString::fromLocal8Bit(argv[1]));
    onTerminationRequest(&window, [&window] { window.endSession(); });
    window.show();
    return app.exec();
}
