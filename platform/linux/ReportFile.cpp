// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeWhole(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(fd, bytes.constData() + written, bytes.size() - written);
        if (now < 0 && errno != EINTR) {
            return false;
        }
        written += now > 0 ? now : 0;
    }
    return true;
}

/// A socket cannot be opened as a file; a listener on it is reached by connecting.
int connectTo(const QByteArray& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), name.size());
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        if (error != EPROTOTYPE) {
            break;
        }
    }
    return -1;
}

QString writeInPlace(const QByteArray& report, const QByteArray& name, bool socket) {
    const int fd =
        socket ? connectTo(name) : ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return systemError(errno);
    }
    const bool written = writeWhole(fd, report);
    const int error = errno;
    return ::close(fd) == 0 && written ? QString() : systemError(written ? errno : error);
}

/// Where a new file lands: a link's target, also one that does not exist yet.
QByteArray replacedName(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) {
        return QFile::encodeName(info.canonicalFilePath());
    }
    return QFile::encodeName(info.isSymLink() ? info.symLinkTarget() : path);
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString replaceWhole(const QByteArray& report, const QByteArray& name, const struct stat* old) {
    const qsizetype slash = name.lastIndexOf('/');
    QByteArray temporary = name.left(slash + 1) + '.' + name.mid(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return systemError(errno);
    }
    QString problem;
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        problem = QStringLiteral("its owner and group (%1:%2) cannot be kept: %3; left as it was")
                      .arg(old->st_uid)
                      .arg(old->st_gid)
                      .arg(systemError(errno));
    } else if (::fchmod(fd, old != nullptr ? old->st_mode & 07777 : newFileMode()) != 0 ||
               !writeWhole(fd, report) || ::fdatasync(fd) != 0) {
        problem = systemError(errno);
    }
    if (::close(fd) != 0 && problem.isEmpty()) {
        problem = systemError(errno);
    }
    if (problem.isEmpty() && ::rename(temporary.constData(), name.constData()) != 0) {
        problem = systemError(errno);
    }
    if (!problem.isEmpty()) {
        ::unlink(temporary.constData());
    }
    return problem;
}

}  // namespace

QString writeReportFile(const QByteArray& report, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat found {};
    if (::stat(name.constData(), &found) != 0) {
        return errno == ENOENT ? replaceWhole(report, replacedName(path), nullptr)
                               : systemError(errno);
    }
    if (S_ISDIR(found.st_mode)) {
        return systemError(EISDIR);
    }
    if (!S_ISREG(found.st_mode)) {
        return writeInPlace(report, name, S_ISSOCK(found.st_mode));
    }
    return replaceWhole(report, replacedName(path), &found);
}
