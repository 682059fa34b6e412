// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportFile.h"

#include <windows.h>

#include <QSaveFile>

namespace {

QString systemError(DWORD error) {
    return qt_error_string(static_cast<int>(error));
}

/// A device (NUL, CON, a COM port) or a named pipe, opened for writing; else nothing.
HANDLE openedDevice(const QString& path) {
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

ReportFileResult failed(QString why) {
    return {ReportFileResult::End::Failed, std::move(why)};
}

}  // namespace

// A reader that left shows here as a failed write, at the next report.
ReportFileResult writeReportFile(const QByteArray& report, const QString& path, ReaderExpected) {
    if (const HANDLE device = openedDevice(path); device != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const bool whole = WriteFile(device, report.constData(), static_cast<DWORD>(report.size()),
                                     &written, nullptr) &&
                           written == static_cast<DWORD>(report.size());
        const DWORD error = GetLastError();
        CloseHandle(device);
        return whole ? ReportFileResult{} : failed(systemError(error));
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(report) == report.size() && file.commit()) {
        return {};
    }
    return failed(file.errorString());
}

void setReportFileSwapPoint(std::function<void()>) {}
