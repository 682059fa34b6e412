// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

/// A file of /proc or /sys kept open, read whole from its start at every call: a sample then
/// costs two reads rather than an open, reads and a close.
class ProcFile {
public:
    explicit ProcFile(const char* path);
    ~ProcFile();
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    /// The current text; empty when the file cannot be read. Valid until the next call.
    std::string_view read();

private:
    int fd_;
    std::string buffer_;
};

/// The whole text of a small file, read once; empty when it cannot be read.
std::string readWholeFile(const char* path);
