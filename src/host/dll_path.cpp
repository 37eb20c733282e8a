/*
 * Shapes where the process finds DLLs: it restricts the default DLL search, adds and removes
 * search directories, puts configured native library directories in front of PATH, cuts PATH down
 * to the Windows directory's entries and clears the Java option variables. Narrow paths are turned
 * into wide ones before the system calls. setPath writes PATH both to the process environment and
 * to the C runtime's table, so that readers of either see one value.
 */
#include "host/dll_path.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "host/dynamic_function.h"
#include "host/environment.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"

namespace {

// Looks up kernel32 exports by name, so that a function the system lacks yields null instead of
// stopping the load.
template <class Function>
Function kernelFunction(const char* name) {
    return lookUpFunction<Function>(GetModuleHandleW(L"kernel32.dll"), name);
}

const char* const JAVA_OPTION_VARIABLES[] = {"_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

}  // namespace

void windowsVersion(unsigned long& major, unsigned long& minor) {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const auto getVersion = lookUpFunction<RtlGetVersionFunction>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"))
        getVersion(&version);
    major = version.dwMajorVersion;
    minor = version.dwMinorVersion;
}

void restrictDllDirectories() {
    // Without kernel32 in the process there is nothing to look up.
    if (!GetModuleHandleW(L"kernel32.dll")) return;
    unsigned long major = 0, minor = 0;
    windowsVersion(major, minor);
    if (major == 6 && minor == 0) return;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    if (const auto setDefault = kernelFunction<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories")) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
        nativeLog(L"restrict DLL directories");
    }
}

void* addDllDirectory(const std::string& directory) {
    using AddDllDirectoryFunction = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
    const auto add = kernelFunction<AddDllDirectoryFunction>("AddDllDirectory");
    if (!add) return nullptr;
    const std::wstring wide = fromFileCodePage(directory);
    // An empty wide form and one of 6000 or more characters are refused with null, just like a
    // missing export.
    if (wide.empty() || wide.size() >= 6000) return nullptr;
    nativeLog(L"Adding DLL directory %s", wide.c_str());
    return add(wide.c_str());
}

void* loadLibraryAt(const std::string& path) {
    // Paths shorter than MAX_PATH go to the narrow loader unchanged: 259 characters stay narrow,
    // 260 go the extended way.
    if (path.size() < MAX_PATH) return LoadLibraryA(path.c_str());
    // The loader takes an extended path where the narrow call stops at
    // MAX_PATH (the tests show Wine's side of this only).
    const std::wstring extended = extendedPath(fromFileCodePage(path));
    // An empty extended form yields null without a load attempt.
    return extended.empty() ? nullptr : LoadLibraryW(extended.c_str());
}

void removeDllDirectory(void* cookie) {
    if (!cookie) return;
    using RemoveDllDirectoryFunction = BOOL(WINAPI*)(DLL_DIRECTORY_COOKIE);
    if (const auto remove = kernelFunction<RemoveDllDirectoryFunction>("RemoveDllDirectory")) {
        nativeLog(L"Removing DLL directory");
        remove(cookie);
    }
}

bool readPath(std::wstring& value) { return readVariable(L"PATH", value); }

bool setPath(const std::wstring& value, bool unset, unsigned long* error) {
    // A null value deletes the variable. The error is read at once, before another call can
    // overwrite it.
    const bool set = SetEnvironmentVariableW(L"PATH", unset ? nullptr : value.c_str()) != 0;
    if (error) *error = set ? 0 : GetLastError();
    // "PATH=" removes the variable from the C runtime's table.
    _wputenv((L"PATH=" + (unset ? std::wstring() : value)).c_str());
    return set;
}

void setNativeLibraryPath(const std::string& configured, const PlaceholderValues& values) {
    std::string dirs = configured;
    nativeLog(L"native lib dir is %hs", dirs.c_str());
    expandPlaceholdersNarrow(dirs, values);

    std::string result;
    // Each piece is made absolute and joined with ';' in order; each non-empty one is also added
    // to the DLL search, and its cookie is not kept here.
    for (const std::string& piece : splitList(dirs)) {
        std::string resolved;
        makeAbsolute(resolved, piece);
        if (!result.empty()) result += ';';
        result += resolved;
        if (!resolved.empty()) addDllDirectory(resolved);
    }
    // The trailing ';' separates the list from the former PATH: X\lib;X\bin becomes X\lib;X\bin;
    // and then X\lib;X\bin;C:\Windows.
    if (!result.empty() && result.back() != ';') result += ';';

    std::wstring path = fromFileCodePage(result), former;
    // When PATH is not set, only the native directories are written.
    if (readPath(former)) path += former;
    unsigned long error = 0;
    if (setPath(path, false, &error))
        nativeLog(L"Setting PATH (native libs) %ls", path.c_str());
    else
        nativeLog(L"Setting PATH (native libs) %ls failed with error %d", path.c_str(), static_cast<int>(error));
}

void reducePath() {
    std::wstring path;
    if (!readPath(path) || path.empty()) return;
    wchar_t windows[260];
    // A zero return is a failure and one of 260 or more means the buffer was too small; either way
    // PATH stays as it is.
    const UINT n = GetWindowsDirectoryW(windows, 260);
    if (n == 0 || n >= 260) return;
    const size_t windowsLength = n;
    nativeLog(L"reducing PATH %d %d %s", static_cast<int>(windowsLength), static_cast<int>(path.size() + 1),
              path.c_str());

    std::wstring reduced;
    for (const std::wstring& entry : splitList(path)) {
        // Only entries that start with the Windows directory, compared case-insensitively, are
        // kept: with C:\Windows, C:\Windows\System32 stays and C:\Tools goes; a bare prefix match
        // also keeps C:\WindowsApps.
        if (entry.size() < windowsLength || _wcsnicmp(entry.c_str(), windows, windowsLength) != 0) continue;
        if (!reduced.empty()) reduced += L';';
        reduced += entry;
    }
    nativeLog(L"reduced PATH %d to %ls", static_cast<int>(reduced.size()), reduced.c_str());
    // With no entry left, PATH stays unchanged rather than emptied. Only the process environment
    // is set here, not the C runtime's table.
    if (!reduced.empty() && !SetEnvironmentVariableW(L"PATH", reduced.c_str())) nativeLog(L"ERROR setting path");
}

void clearJavaOptionsEnvironment() {
    // Each place keeps its own table: the process environment, this module's C runtime and, when
    // loaded, ucrtbase.dll. An empty value removes the name from a C runtime's table.
    for (const char* name : JAVA_OPTION_VARIABLES) SetEnvironmentVariableA(name, nullptr);
    for (const char* name : JAVA_OPTION_VARIABLES) _putenv_s(name, "");
    using PutenvFunction = int(__cdecl*)(const char*, const char*);
    // GetModuleHandleW returns null when ucrtbase.dll is not loaded, and the look-up then gives
    // null, so there is nothing more to clear.
    const auto ucrtPutenv = lookUpFunction<PutenvFunction>(GetModuleHandleW(L"ucrtbase.dll"), "_putenv_s");
    if (!ucrtPutenv) return;
    // Logging both addresses shows whether the launcher's own _putenv_s is the one in
    // ucrtbase.dll.
    nativeLog(L"using _putenv_s in ucrtbase.dll %p %p", reinterpret_cast<void*>(ucrtPutenv),
              reinterpret_cast<void*>(&_putenv_s));
    for (const char* name : JAVA_OPTION_VARIABLES) ucrtPutenv(name, "");
}
