// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "StopRequest.h"
#include "StopRequestPoll.h"

namespace {

using namespace std::chrono_literals;
using End = ReportFileResult::End;

// How often a FIFO is tried while the first reader has not come: opening it to wait would
// block past a request to stop.
constexpr auto readerRetry = 50ms;
// As many as the kernel follows.
constexpr int linksFollowed = 40;
// Looks at a name that another program keeps changing under us, before giving up.
constexpr int looks = 3;

std::function<void()>& swapPoint() {
    static std::function<void()> step;
    return step;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

ReportFileResult failed(int error) {
    return {End::Failed, systemError(error)};
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    /// Closes it, returning close()'s error, or 0.
    int close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

/// A name looked up once: its folder, held open so that every later step acts in that very
/// folder, and what the name held then.
struct Located {
    Descriptor folder;
    QByteArray base;
    std::optional<struct stat> found;  ///< empty: nothing there yet
};

/// Follows links as a shell's redirection does, returning where a report lands, or an errno.
std::variant<Located, int> locate(QByteArray name) {
    Descriptor linkFolder;  // a link's target is relative to the link's own folder
    for (int link = 0; link <= linksFollowed; ++link) {
        const qsizetype slash = name.lastIndexOf('/');
        const QByteArray folderName = slash < 0 ? "." : slash == 0 ? "/" : name.left(slash);
        QByteArray base = name.mid(slash + 1);
        if (base.isEmpty() || base == "." || base == "..") {
            return EISDIR;
        }
        Descriptor folder(::openat(linkFolder.get() >= 0 ? linkFolder.get() : AT_FDCWD,
                                   folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            return errno;
        }
        struct stat found {};
        if (::fstatat(folder.get(), base.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            return Located{std::move(folder), std::move(base), std::nullopt};
        }
        if (!S_ISLNK(found.st_mode)) {
            return Located{std::move(folder), std::move(base), found};
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length =
            ::readlinkat(folder.get(), base.constData(), target.data(), target.size());
        if (length < 0 || length == target.size()) {
            return length < 0 ? errno : ENAMETOOLONG;
        }
        target.truncate(length);
        name = target;
        linkFolder = std::move(folder);
    }
    return ELOOP;
}

/// Whether the name still holds what was looked at: the same file, or still nothing. A freed
/// inode's number comes back at once, so its kind and owner are compared too.
bool stillHolds(const Located& at) {
    struct stat now {};
    if (::fstatat(at.folder.get(), at.base.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT && !at.found;
    }
    const struct stat* then = at.found ? &*at.found : nullptr;
    return then != nullptr && now.st_dev == then->st_dev && now.st_ino == then->st_ino &&
           now.st_mode == then->st_mode && now.st_uid == then->st_uid && now.st_gid == then->st_gid;
}

/// Writes all of `bytes`, waiting for room where the reader is slow; a wait ends at a request
/// to stop.
ReportFileResult writeWhole(int fd, const QByteArray& bytes, bool socket) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const char* from = bytes.constData() + written;
        const std::size_t size = bytes.size() - written;
        const ssize_t now = socket ? ::send(fd, from, size, MSG_NOSIGNAL) : ::write(fd, from, size);
        if (now > 0) {
            written += now;
        } else if (now == 0) {
            return failed(EIO);  // it would take nothing however often asked
        } else if (errno == EAGAIN) {
            if (pollUntilStopped({.fd = fd, .events = POLLOUT, .revents = 0},
                                 std::chrono::steady_clock::time_point::max()) < 0) {
                return {End::Stopped, {}};
            }
        } else if (errno == EPIPE || errno == ECONNRESET) {
            return {End::ReaderGone, {}};
        } else if (errno != EINTR) {
            return failed(errno);
        } else if (stopRequestStatus() != 0) {
            return {End::Stopped, {}};
        }
    }
    return {};
}

/// Waits a little for a reader that may still come. False at a request to stop.
bool waitForReader() {
    return pollUntilStopped({.fd = -1, .events = 0, .revents = 0},
                            std::chrono::steady_clock::now() + readerRetry) >= 0;
}

/// A socket cannot be opened as a file; a listener on it is reached by connecting, here
/// through the folder already open, so that the name is not looked up anew from the top.
ReportFileResult sendToSocket(const QByteArray& report, const Located& at, ReaderExpected reader) {
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(at.folder.get()) + '/' + at.base;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) {
        return failed(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, name.constData(), name.size());
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        for (;;) {
            Descriptor fd(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (fd.get() < 0) {
                return failed(errno);
            }
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ReportFileResult result = writeWhole(fd.get(), report, true);
                const int error = fd.close();
                return result.end == End::Written && error != 0 ? failed(error) : result;
            }
            if (errno == EAGAIN) {  // the listener's queue is full
                if (!waitForReader()) {
                    return {End::Stopped, {}};
                }
                continue;
            }
            if (errno == ECONNREFUSED && reader == ReaderExpected::AlreadyThere) {
                return {End::ReaderGone, {}};
            }
            if (errno != EPROTOTYPE) {
                return failed(errno);
            }
            break;
        }
    }
    return failed(EPROTOTYPE);
}

/// A device or a FIFO, opened where it was found and written as it is. Empty where the name
/// no longer holds what was looked at.
std::optional<ReportFileResult> writeInPlace(const QByteArray& report, const Located& at,
                                             ReaderExpected reader) {
    if (S_ISSOCK(at.found->st_mode)) {
        return sendToSocket(report, at, reader);
    }
    Descriptor fd;
    while ((fd = Descriptor(::openat(at.folder.get(), at.base.constData(),
                                     O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)))
               .get() < 0) {
        if (errno != ENXIO || !S_ISFIFO(at.found->st_mode)) {
            return errno == ELOOP ? std::nullopt : std::optional(failed(errno));
        }
        // A FIFO without a reader: the first report waits for one, as a shell would.
        if (reader == ReaderExpected::AlreadyThere) {
            return ReportFileResult{End::ReaderGone, {}};
        }
        if (!waitForReader()) {
            return ReportFileResult{End::Stopped, {}};
        }
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != at.found->st_dev ||
        opened.st_ino != at.found->st_ino) {
        return std::nullopt;
    }
    ReportFileResult result = writeWhole(fd.get(), report, false);
    const int error = fd.close();
    return result.end == End::Written && error != 0 ? failed(error) : result;
}

/// A name for the file beside it: hidden, and within NAME_MAX however long the name.
QByteArray temporaryName(const QByteArray& base) {
    const QByteArray suffix =
        '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    return '.' + base.left(NAME_MAX - 1 - suffix.size()) + suffix;
}

/// Writes a file beside the name and renames it over it. Empty where the name no longer holds
/// what was looked at.
std::optional<ReportFileResult> replaceWhole(const QByteArray& report, const Located& at) {
    const int folder = at.folder.get();
    QByteArray temporary;
    Descriptor file;
    // What is new is the caller's, with the umask's say; a copy of an existing file stays
    // private until it has that file's owner and mode.
    const mode_t mode = at.found ? 0600 : 0666;
    for (int name = 0; name < 100 && file.get() < 0; ++name) {
        temporary = temporaryName(at.base);
        file = Descriptor(::openat(folder, temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0 && errno != EEXIST) {
            return failed(errno);
        }
    }
    if (file.get() < 0) {
        return failed(EEXIST);
    }
    std::optional<ReportFileResult> result = ReportFileResult{};
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (at.found && ::fchown(file.get(), at.found->st_uid, at.found->st_gid) != 0) {
        result = ReportFileResult{
            End::Failed,
            QStringLiteral("its owner and group (%1:%2) cannot be kept: %3; left as it was")
                .arg(at.found->st_uid)
                .arg(at.found->st_gid)
                .arg(systemError(errno))};
    } else if (at.found && ::fchmod(file.get(), at.found->st_mode & 07777) != 0) {
        result = failed(errno);
    } else {
        result = writeWhole(file.get(), report, false);
        if (result->end == End::Written && ::fdatasync(file.get()) != 0) {
            result = failed(errno);
        }
    }
    if (const int error = file.close(); error != 0 && result->end == End::Written) {
        result = failed(error);
    }
    if (result->end == End::Written) {
        if (swapPoint()) {
            swapPoint()();
        }
        // Another's owner and mode go only over that owner's own file, the one looked at.
        if (!stillHolds(at)) {
            result.reset();
        } else if (::renameat(folder, temporary.constData(), folder, at.base.constData()) != 0) {
            const int error = errno;
            result = ReportFileResult{
                End::Failed,
                error == EBUSY
                    ? systemError(error) + QStringLiteral(" (a file mounted in its place cannot be "
                                                          "replaced); left as it was")
                    : systemError(error)};
        }
    }
    if (!result || result->end != End::Written) {
        ::unlinkat(folder, temporary.constData(), 0);
    }
    return result;
}

}  // namespace

ReportFileResult writeReportFile(const QByteArray& report, const QString& path,
                                 ReaderExpected reader) {
    for (int look = 0; look < looks; ++look) {
        std::variant<Located, int> located = locate(QFile::encodeName(path));
        if (const int* error = std::get_if<int>(&located)) {
            return failed(*error);
        }
        const Located& at = std::get<Located>(located);
        if (at.found && S_ISDIR(at.found->st_mode)) {
            return failed(EISDIR);
        }
        const std::optional<ReportFileResult> result = at.found && !S_ISREG(at.found->st_mode)
                                                           ? writeInPlace(report, at, reader)
                                                           : replaceWhole(report, at);
        if (result) {
            return *result;
        }
    }
    return {End::Failed, QStringLiteral("it kept changing while being written; left as it was")};
}

void setReportFileSwapPoint(std::function<void()> step) {
    swapPoint() = std::move(step);
}
