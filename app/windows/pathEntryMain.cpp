// SPDX-License-Identifier: GPL-3.0-or-later
// memstatus-path.exe, which the installer and the uninstaller run: adds one folder to the
// machine's or the user's PATH, or removes it, reading and writing the registry value whole
// with its type (REG_EXPAND_SZ keeps %SystemRoot% and the like unexpanded) and every other
// entry as it stands, then tells running programs. The installer's own strings hold 1,024
// characters and would cut a longer PATH.
// Usage: memstatus-path add|remove machine|user FOLDER
// Exit status: 0 done, or nothing to remove; 1 PATH left as it was, with a line that says why;
// 2 the usage; 3 nothing added, since an entry names the folder already (the installer then
// records that the entry is not its own, and its uninstaller leaves it).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Windows gives no environment variable more characters than this.
constexpr std::size_t longestValue = 32767;
constexpr int alreadyThere = 3;

constexpr const wchar_t* machineKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

struct PathValue {
    std::wstring text;
    DWORD type = REG_EXPAND_SZ;
    bool exists = false;
};

int refuse(const wchar_t* why, LSTATUS error = ERROR_SUCCESS) {
    if (error != ERROR_SUCCESS) {
        std::fwprintf(stdout, L"PATH was left as it was: %ls (Windows error %ld).\n", why, error);
    } else {
        std::fwprintf(stdout, L"PATH was left as it was: %ls.\n", why);
    }
    return 1;
}

LSTATUS readValue(HKEY key, PathValue& value) {
    std::vector<BYTE> bytes(4096);
    for (;;) {
        DWORD size = DWORD(bytes.size());
        const LSTATUS read =
            RegQueryValueExW(key, L"Path", nullptr, &value.type, bytes.data(), &size);
        if (read == ERROR_MORE_DATA) {
            bytes.resize(size + sizeof(wchar_t));
            continue;
        }
        if (read == ERROR_FILE_NOT_FOUND) {
            value = {};
            return ERROR_SUCCESS;
        }
        if (read == ERROR_SUCCESS) {
            value.exists = true;
            value.text.assign(reinterpret_cast<const wchar_t*>(bytes.data()),
                              size / sizeof(wchar_t));
            while (!value.text.empty() && value.text.back() == L'\0') {
                value.text.pop_back();
            }
        }
        return read;
    }
}

/// One entry names the folder: case aside, and a closing backslash or quotes aside.
bool namesFolder(std::wstring entry, std::wstring folder) {
    for (std::wstring* text : {&entry, &folder}) {
        if (text->size() >= 2 && text->front() == L'"' && text->back() == L'"') {
            *text = text->substr(1, text->size() - 2);
        }
        while (text->size() > 1 && text->back() == L'\\') {
            text->pop_back();
        }
    }
    return CompareStringOrdinal(entry.c_str(), int(entry.size()), folder.c_str(),
                                int(folder.size()), TRUE) == CSTR_EQUAL;
}

/// How long the value is once Windows has put its variables in.
std::size_t expandedLength(const PathValue& value) {
    if (value.type != REG_EXPAND_SZ) {
        return value.text.size();
    }
    const DWORD size = ExpandEnvironmentStringsW(value.text.c_str(), nullptr, 0);
    return size > 0 ? size - 1 : value.text.size();
}

/// The other scope's PATH, which Windows joins to this one for every program it starts.
PathValue otherPath(bool machine) {
    PathValue value;
    HKEY key = nullptr;
    const LSTATUS opened =
        machine ? RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key)
                : RegOpenKeyExW(HKEY_LOCAL_MACHINE, machineKey, 0,
                                KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (opened == ERROR_SUCCESS) {
        readValue(key, value);
        RegCloseKey(key);
    }
    return value;
}

std::vector<std::wstring> entriesOf(const std::wstring& text) {
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L';', start)) != std::wstring::npos; start = end + 1) {
        entries.push_back(text.substr(start, end - start));
    }
    entries.push_back(text.substr(start));
    return entries;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    const bool add = argc == 4 && std::wstring(argv[1]) == L"add";
    const bool remove = argc == 4 && std::wstring(argv[1]) == L"remove";
    const bool machine = argc == 4 && std::wstring(argv[2]) == L"machine";
    if ((!add && !remove) || (!machine && std::wstring(argv[2]) != L"user")) {
        std::fwprintf(stderr, L"Usage: memstatus-path add|remove machine|user FOLDER\n");
        return 2;
    }
    const std::wstring folder = argv[3];
    HKEY key = nullptr;
    const LSTATUS opened =
        machine ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, machineKey, 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key)
                : RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0,
                                  KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) {
        return refuse(L"its registry key cannot be opened", opened);
    }
    PathValue value;
    if (const LSTATUS read = readValue(key, value); read != ERROR_SUCCESS) {
        RegCloseKey(key);
        return refuse(L"it cannot be read", read);
    }
    if (value.type != REG_EXPAND_SZ && value.type != REG_SZ) {
        RegCloseKey(key);
        return refuse(L"it is not text");
    }

    std::wstring changed;
    if (add) {
        for (const std::wstring& entry : entriesOf(value.text)) {
            if (namesFolder(entry, folder)) {
                RegCloseKey(key);
                return alreadyThere;
            }
        }
        // Where the value ends with a separator, so does the new one: taken out again, the
        // folder leaves the value as it was found.
        changed = value.text.empty()          ? folder
                  : value.text.back() == L';' ? value.text + folder + L';'
                                              : value.text + L';' + folder;
        // What programs get is the machine's value and the user's, expanded and joined.
        const PathValue other = otherPath(machine);
        const std::size_t joined =
            expandedLength({.text = changed, .type = value.type, .exists = true}) +
            (other.text.empty() ? 0 : 1 + expandedLength(other));
        if (changed.size() > longestValue || joined > longestValue) {
            RegCloseKey(key);
            return refuse(
                L"with this folder it would be longer than the 32,767 characters "
                L"Windows reads");
        }
    } else {
        std::vector<std::wstring> kept;
        for (const std::wstring& entry : entriesOf(value.text)) {
            if (!namesFolder(entry, folder)) {
                kept.push_back(entry);
            }
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            changed += (i == 0 ? L"" : L";") + kept[i];
        }
        if (kept.size() == entriesOf(value.text).size()) {
            RegCloseKey(key);
            return 0;
        }
    }
    const LSTATUS written = changed.empty() && remove
                                ? RegDeleteValueW(key, L"Path")
                                : RegSetValueExW(key, L"Path", 0, value.type,
                                                 reinterpret_cast<const BYTE*>(changed.c_str()),
                                                 DWORD((changed.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (written != ERROR_SUCCESS) {
        return refuse(L"it cannot be written", written);
    }
    // Explorer, and what it starts from now on, reads the new PATH.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000, nullptr);
    return 0;
}
