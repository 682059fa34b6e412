// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationRequest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace {

// The signal handler may only write; the user-interface thread reads the other end.
int signalWriteEnd = -1;

void noteTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

}  // namespace

void onTerminationRequest(QObject* context, std::function<void()> handler) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;  // the signal then ends the program as it would without this
    }
    signalWriteEnd = ends[0];
    auto* notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [readEnd = ends[1], handler = std::move(handler)] {
                         char byte = 0;
                         if (::read(readEnd, &byte, 1) == 1) {
                             handler();
                         }
                     });
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
