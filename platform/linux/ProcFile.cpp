// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcFile.h"

#include <fcntl.h>
#include <unistd.h>

ProcFile::ProcFile(const char* path)
    : fd_(::open(path, O_RDONLY | O_CLOEXEC)), buffer_(4096, '\0') {}

ProcFile::~ProcFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string_view ProcFile::read() {
    if (fd_ < 0) {
        return {};
    }
    // A file made of records (mountinfo, maps, swaps) gives about a page per read, whatever
    // the buffer holds: only a read that gives nothing says the text has ended.
    std::size_t length = 0;
    for (;;) {
        if (length == buffer_.size()) {
            buffer_.resize(buffer_.size() * 2);
        }
        const ssize_t got = ::pread(fd_, buffer_.data() + length, buffer_.size() - length,
                                    static_cast<off_t>(length));
        if (got < 0) {
            return {};
        }
        if (got == 0) {
            return {buffer_.data(), length};
        }
        length += static_cast<std::size_t>(got);
    }
}

std::string readWholeFile(const char* path) {
    ProcFile file(path);
    return std::string(file.read());
}
