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
    for (;;) {
        const ssize_t length = ::pread(fd_, buffer_.data(), buffer_.size(), 0);
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer_.size()) {
            return {buffer_.data(), static_cast<std::size_t>(length)};
        }
        buffer_.resize(buffer_.size() * 2);  // the text may have been cut: read it again
    }
}

std::string readWholeFile(const char* path) {
    ProcFile file(path);
    return std::string(file.read());
}
