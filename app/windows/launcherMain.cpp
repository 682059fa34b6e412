// SPDX-License-Identifier: GPL-3.0-or-later
// The console launcher, cmd\memstatus.exe: the one program that PATH leads to. It starts
// bin\memstatus.com with the same arguments, in the same console, and ends with its exit
// status. PATH thus names no folder of Qt's and the compiler's libraries, which every other
// program that PATH leads there would load in place of its own.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

/// The command line after the program's own name, read by Windows' rule for that name.
const wchar_t* argumentsOf(const wchar_t* line) {
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"'; ++line) {
        }
        line += *line == L'"' ? 1 : 0;
    } else {
        for (; *line != L'\0' && *line != L' ' && *line != L'\t'; ++line) {
        }
    }
    for (; *line == L' ' || *line == L'\t'; ++line) {
    }
    return line;
}

/// The console gives Ctrl+C to the companion too, which stops and ends with its own status:
/// the launcher waits for that.
BOOL WINAPI leaveToCompanion(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

/// bin\memstatus.com beside this program's folder.
std::wstring companionPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L'\\'));      // the program's folder, cmd
    path.erase(path.find_last_of(L'\\') + 1);  // the installation
    return path + L"bin\\memstatus.com";
}

}  // namespace

int wmain() {
    const std::wstring companion = companionPath();
    std::wstring command = L"\"" + companion + L"\" " + argumentsOf(GetCommandLineW());
    SetConsoleCtrlHandler(leaveToCompanion, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(companion.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        std::fwprintf(stderr, L"memstatus: cannot start %ls (Windows error %lu)\n",
                      companion.c_str(), GetLastError());
        return 1;
    }
    // The companion lives no longer than the launcher: a script's timeout or Task Manager ends
    // the launcher alone, and the companion would run on with the pipes open. In the job
    // before it runs, so that nothing escapes it; where the job cannot be had, it runs anyway.
    if (const HANDLE job = CreateJobObjectW(nullptr, nullptr); job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job, process.hProcess);
        // Left open: its handle closes when the launcher ends, however it ends.
    }
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(status);
}
