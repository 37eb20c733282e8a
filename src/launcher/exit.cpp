#include "launcher/exit.h"

#include <cstdlib>

#include "host/native_log.h"
#include "launcher/run_flags.h"
#include "media/config.h"

HWND dialogWindow = nullptr;

namespace {

EndObserver endObserver;

std::wstring longPathOf(const std::wstring& path) {
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD got = GetLongPathNameW(path.c_str(), out.data(), n);
    if (got == 0 || got >= n) return path;
    out.resize(got);
    return out;
}

void writeUtf8(HANDLE handle, const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void setEndObserver(const EndObserver& observer) { endObserver = observer; }

void writeConsoleText(const std::wstring& text) {
    if (endObserver.onText) {
        endObserver.onText(text);
        return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) {
        DWORD written = 0;
        if (WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
        writeUtf8(out, text);
        return;
    }
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) writeUtf8(err, text + L"\n");
}

void showMessage(const std::wstring& text) {
    const std::wstring log = keepNativeLog();
    const std::wstring shown = log.empty() ? text : text + L"\n\nLog: " + longPathOf(log);
    if (!showErrorDialogs || endObserver.onText) {
        writeConsoleText(shown);
        return;
    }
    MessageBoxW(dialogWindow, shown.c_str(), getMessageOrConfig(1000).c_str(), MB_OK | MB_ICONERROR);
}

void showMessageById(int id, const wchar_t* detail) {
    std::wstring text = getMessageOrConfig(id);
    const size_t at = text.find(L"{0}");
    if (detail && at != std::wstring::npos) text.replace(at, 3, detail);
    showMessage(text);
}

void showMessageById(int id, const char* detail) {
    if (!detail) {
        showMessageById(id, static_cast<const wchar_t*>(nullptr));
        return;
    }
    wchar_t wide[6000];
    const size_t n = std::mbstowcs(wide, detail, 5999);
    wide[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';
    showMessageById(id, wide);
}

void fatalError(const std::wstring& text) {
    showMessage(text);
    exitLauncher(1);
}

void fatalErrorById(int id, const wchar_t* detail) {
    showMessageById(id, detail);
    exitLauncher(1);
}

void fatalErrorById(int id, const char* detail) {
    showMessageById(id, detail);
    exitLauncher(1);
}

// Stands in until the shutdown unit is built: ends the process through the
// runtime library (exit handlers such as the native log's clean-up run),
// without emptying the extraction directory or starting the deletion helper.
void exitLauncher(int code) {
    if (endObserver.onExit) endObserver.onExit(code);
    std::exit(code);
}
