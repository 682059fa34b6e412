// SPDX-License-Identifier: GPL-3.0-or-later
#include "OomctlDump.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

// oomd answers over D-Bus at once; a bus that hangs must not hold "Go!" up.
constexpr std::chrono::seconds answerWithin{2};

}  // namespace

std::string oomctlDump(const std::string& root) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of the child; only the write end reaches it, duplicated onto
    // its standard output.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // By its full name, not through PATH; its figures with a decimal point whatever the locale.
    const std::string program = root + "/usr/bin/oomctl";
    char name[] = "oomctl";
    char verb[] = "dump";
    char* arguments[] = {name, verb, nullptr};
    char locale[] = "LC_ALL=C";
    char* environment[] = {locale, nullptr};
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string text;
    bool whole = false;
    const auto deadline = std::chrono::steady_clock::now() + answerWithin;
    // Reading stops at the deadline: with 2 s set and 2 s gone, left is 0 and the loop ends.
    while (spawned == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd output{.fd = ends[0], .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&output, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0) {
            // Only end of file marks the output whole; a read error leaves it partial.
            whole = got == 0;
            break;
        }
        text.append(buffer, got);
    }
    ::close(ends[0]);
    if (spawned != 0) {
        return {};
    }
    // Killing an unfinished child first keeps waitpid from blocking on a program that hangs.
    if (!whole) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    // Reaps the child even after a kill, retrying when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Text counts only when read to its end and the program exited with status 0.
    return whole && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}
