// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionAnswer.h"

#include <windows.h>

#include <string>

namespace {

std::wstring wide(std::string_view text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring converted(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), length);
    return converted;
}

}  // namespace

bool answerOptions(std::string_view text, AnswerKind kind) {
    // A program of the GUI subsystem has no console of its own. Redirected (to a file, a pipe,
    // or by whatever started it), its standard handles lead somewhere: write there.
    const HANDLE handle =
        GetStdHandle(kind == AnswerKind::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD written = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) != FILE_TYPE_UNKNOWN) {
        return WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr) &&
               written == text.size();
    }
    // Started from a console window: answer in it, as a console program would.
    const std::wstring message = wide(text);
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            WriteConsoleW(console, L"\r\n", 2, &written, nullptr);
            WriteConsoleW(console, message.data(), DWORD(message.size()), &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            return true;
        }
        FreeConsole();
    }
    // Started from Explorer or a shortcut: nowhere to write, so a message box.
    return MessageBoxW(nullptr, message.c_str(), L"memstatus",
                       kind == AnswerKind::Output ? MB_ICONINFORMATION : MB_ICONERROR) != 0;
}

bool answersReachTerminal(AnswerKind kind) {
    DWORD mode = 0;
    return GetConsoleMode(
               GetStdHandle(kind == AnswerKind::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
               &mode) != 0;
}
