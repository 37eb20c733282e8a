#include "host/dll_path.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "host/native_log.h"
#include "host/paths.h"
#include "launch/placeholders.h"
#include "media/config.h"
#include "media/config_ids.h"

namespace {

FARPROC kernelFunction(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

// A whole environment variable as wide text; false when it is unset.
bool readVariable(const wchar_t* name, std::wstring& value) {
    value.clear();
    for (DWORD size = 256;;) {
        std::vector<wchar_t> buffer(size);
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), size);
        if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        if (n < size) {
            value.assign(buffer.data(), n);
            return true;
        }
        size = n;  // the size needed, terminator included
    }
}

}  // namespace

void windowsVersion(unsigned long& major, unsigned long& minor) {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        if (auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            getVersion(&version);
    }
    major = version.dwMajorVersion;
    minor = version.dwMinorVersion;
}

void restrictDllDirectories() {
    if (!GetModuleHandleW(L"kernel32.dll")) return;
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    if (major == 6 && minor == 0) return;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void*>(kernelFunction("SetDefaultDllDirectories")))) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
        nativeLog(L"restrict DLL directories");
    }
}

void* addDllDirectory(const std::string& directory) {
    using AddDllDirectoryFunction = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
    const auto add =
        reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(kernelFunction("AddDllDirectory")));
    if (!add) return nullptr;
    wchar_t wide[6000];
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    if (MultiByteToWideChar(codePage, 0, directory.c_str(), -1, wide, 6000) == 0) return nullptr;
    nativeLog(L"Adding DLL directory %s", wide);
    return add(wide);
}

void removeDllDirectory(void* cookie) {
    if (!cookie) return;
    using RemoveDllDirectoryFunction = BOOL(WINAPI*)(DLL_DIRECTORY_COOKIE);
    if (const auto remove = reinterpret_cast<RemoveDllDirectoryFunction>(
            reinterpret_cast<void*>(kernelFunction("RemoveDllDirectory")))) {
        nativeLog(L"Removing DLL directory");
        remove(cookie);
    }
}

bool readPath(std::wstring& value) { return readVariable(L"PATH", value); }

bool setPath(const std::wstring& value, bool unset, unsigned long* error) {
    const bool set = SetEnvironmentVariableW(L"PATH", unset ? nullptr : value.c_str()) != 0;
    if (error) *error = set ? 0 : GetLastError();
    // "PATH=" removes the variable from the C runtime's table.
    _wputenv((L"PATH=" + (unset ? std::wstring() : value)).c_str());
    return set;
}

void setNativeLibraryPath() {
    std::string dirs = getConfigStringCopy(cfgNativeLibDirs);
    nativeLog(L"native lib dir is %hs", dirs.c_str());
    expandPlaceholdersNarrow(dirs);

    std::string result;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(';', start), dirs.size());
        const std::string piece = dirs.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::string resolved;
        makeAbsolute(resolved, piece);
        if (!result.empty()) result += ';';
        result += resolved;
        if (!resolved.empty()) addDllDirectory(resolved);
    }
    if (!result.empty() && result.back() != ';') result += ';';

    std::wstring path = fromFileCodePage(result), former;
    if (readPath(former)) path += former;
    unsigned long error = 0;
    if (setPath(path, false, &error))
        nativeLog(L"Setting PATH (native libs) %ls", path.c_str());
    else
        nativeLog(L"Setting PATH (native libs) %ls failed with error %d", path.c_str(), static_cast<int>(error));
}

void reducePath() {
    if (getConfigInt(cfgReducePath) == 0) return;
    std::wstring path;
    if (!readPath(path) || path.empty()) return;
    wchar_t windows[260];
    const UINT n = GetWindowsDirectoryW(windows, 260);
    if (n == 0 || n >= 260) return;
    const size_t windowsLength = n;
    nativeLog(L"reducing PATH %d %d %s", static_cast<int>(windowsLength), static_cast<int>(path.size() + 1),
              path.c_str());

    std::wstring reduced;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L';', start), path.size());
        const std::wstring entry = path.substr(start, end - start);
        start = end + 1;
        if (entry.size() < windowsLength || _wcsnicmp(entry.c_str(), windows, windowsLength) != 0) continue;
        if (!reduced.empty()) reduced += L';';
        reduced += entry;
    }
    nativeLog(L"reduced PATH %d to %ls", static_cast<int>(reduced.size()), reduced.c_str());
    if (!reduced.empty() && !SetEnvironmentVariableW(L"PATH", reduced.c_str())) nativeLog(L"ERROR setting path");
}
