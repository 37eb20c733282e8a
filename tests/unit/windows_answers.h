// Holders that set the seams of src/host for the life of a test, so that
// the launcher meets what real Windows answers where Wine answers otherwise
// (docs/WINDOWS.md lists them). Each restores the real calls when it goes.
#ifndef QLX_TESTS_WINDOWS_ANSWERS_H
#define QLX_TESTS_WINDOWS_ANSWERS_H

#include <windows.h>

#include <vector>

#include "host/paths.h"
#include "host/process_windows.h"

namespace qlxtest {

// WideCharToMultiByte as Windows has it for the code pages that take no
// WC_NO_BEST_FIT_CHARS and no default character: it fails with 87 (Wine's
// converts). Everything else goes to the real call.
inline int WINAPI windowsWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength, LPSTR narrow,
                                            int narrowLength, LPCCH defaultChar, LPBOOL usedDefault) {
    if (codePage == CP_ACP) codePage = GetACP();
    if (codePageRefusesNoBestFit(codePage) && ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0 ||
                                               defaultChar != nullptr || usedDefault != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WideCharToMultiByte(codePage, flags, wide, wideLength, narrow, narrowLength, defaultChar, usedDefault);
}

// The same refusal for every code page: what Windows answers for one that
// the launcher's list does not name.
inline int WINAPI refusingWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength, LPSTR narrow,
                                             int narrowLength, LPCCH defaultChar, LPBOOL usedDefault) {
    if (flags != 0 || defaultChar != nullptr || usedDefault != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WideCharToMultiByte(codePage, flags, wide, wideLength, narrow, narrowLength, defaultChar, usedDefault);
}

// A code page for the narrow file functions, with Windows' refusal of the
// flags: ForcedFileCodePage(CP_UTF8) is "Use Unicode UTF-8 for worldwide
// language support" switched on. The narrow system calls themselves still
// use Wine's real code page, so tests hand them ASCII paths only.
class ForcedFileCodePage {
public:
    explicit ForcedFileCodePage(UINT codePage,
                                decltype(PathSystemCalls::wideCharToMultiByte) convert = windowsWideCharToMultiByte)
        : saved_(pathSystemCalls) {
        forced() = codePage;
        pathSystemCalls.fileCodePage = [] { return forced(); };
        pathSystemCalls.wideCharToMultiByte = convert;
    }
    ~ForcedFileCodePage() { pathSystemCalls = saved_; }
    ForcedFileCodePage(const ForcedFileCodePage&) = delete;
    ForcedFileCodePage& operator=(const ForcedFileCodePage&) = delete;

private:
    static UINT& forced() {
        static UINT codePage = CP_ACP;
        return codePage;
    }
    PathSystemCalls saved_;
};

// A volume with 8.3 names switched off: GetShortPathNameW answers with the
// path it was given (Wine always makes short names).
class NoShortNames {
public:
    NoShortNames() : saved_(pathSystemCalls) { pathSystemCalls.getShortPathNameW = longPathAsShort; }
    ~NoShortNames() { pathSystemCalls = saved_; }
    NoShortNames(const NoShortNames&) = delete;
    NoShortNames& operator=(const NoShortNames&) = delete;

private:
    static DWORD WINAPI longPathAsShort(LPCWSTR path, LPWSTR buffer, DWORD units) {
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return 0;  // error as the real call sets it
        const DWORD length = static_cast<DWORD>(lstrlenW(path));
        if (length >= units) return length + 1;
        lstrcpyW(buffer, path);
        return length;
    }
    PathSystemCalls saved_;
};

// The foreground lock of Windows: SetForegroundWindow refuses (Wine grants
// it). Records every AllowSetForegroundWindow and SetForegroundWindow.
class ForegroundLock {
public:
    ForegroundLock() : saved_(foregroundCalls) {
        record() = {};
        foregroundCalls.allowSetForegroundWindow = [](DWORD pid) -> BOOL {
            record().allowed.push_back(pid);
            return TRUE;
        };
        foregroundCalls.setForegroundWindow = [](HWND window) -> BOOL {
            record().refused.push_back(window);
            return FALSE;
        };
    }
    ~ForegroundLock() { foregroundCalls = saved_; }
    ForegroundLock(const ForegroundLock&) = delete;
    ForegroundLock& operator=(const ForegroundLock&) = delete;

    const std::vector<DWORD>& allowed() const { return record().allowed; }
    const std::vector<HWND>& refused() const { return record().refused; }

private:
    struct Record {
        std::vector<DWORD> allowed;
        std::vector<HWND> refused;
    };
    static Record& record() {
        static Record r;
        return r;
    }
    ForegroundCalls saved_;
};

}  // namespace qlxtest

#endif
